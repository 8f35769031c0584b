#ifndef RFB_DESKTOP_APPLICATIONDESKTOPFACTORY_H
#define RFB_DESKTOP_APPLICATIONDESKTOPFACTORY_H

#include <string>

#include "rfb/server/ServerListeners.h"

// Makes the desktop of the local X screen for the client manager. Held by the member model
// while the member shares; outlives the manager.
class ApplicationDesktopFactory : public DesktopFactory
{
public:
  // An empty display name means $DISPLAY.
  explicit ApplicationDesktopFactory(const std::string &displayName = std::string())
    : m_displayName(displayName)
  {
  }
  virtual ~ApplicationDesktopFactory() {}

  // Throws Exception when the desktop cannot be made.
  Desktop *makeDesktop(ClipboardListener *clipboardListener,
                       UpdateSendingListener *updateSendingListener,
                       AbnormDeskTermListener *abnormDeskTermListener, LogWriter *log) override;

private:
  std::string m_displayName;
};

#endif
