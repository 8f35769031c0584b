#ifndef RFB_DESKTOP_DESKTOPWINIMPL_H
#define RFB_DESKTOP_DESKTOPWINIMPL_H

#include <string>

#include "rfb/common/GuiThread.h"

#include "DesktopBaseImpl.h"
#include "DesktopConfigLocal.h"
#include "Win32ScreenDriverFactory.h"

// The desktop of the local X screen. Its thread (named "vm-desktop") waits for changes and
// requests and hands each batch to every peer that waits for an update.
class DesktopWinImpl : public GuiThread, public DesktopBaseImpl
{
public:
  // An empty display name means $DISPLAY. Throws Exception when no X server can be captured
  // (also under Wayland without X).
  DesktopWinImpl(ClipboardListener *extClipListener, UpdateSendingListener *extUpdSendingListener,
                 AbnormDeskTermListener *extDeskTermListener, LogWriter *log,
                 const std::string &displayName = std::string());
  ~DesktopWinImpl() override;

  virtual void reloadSettings();
  virtual bool isRemoteInputPaused();

  // UpdateListener
  void onScreenChanged() override;
  // ClipboardListener (the local clipboard changed)
  void onLocalClipboardChanged(const StringStorage *text) override;

  // The X display this desktop needs; throws Exception with the reason when there is none.
  static void checkXSession(const std::string &displayName);

protected:
  void execute() override;
  void wakeForStop() override;

private:
  void logEnvironment();
  void freeResource();

  std::string m_displayName;
  Win32ScreenDriverFactory m_deskFactory;
  DesktopConfigLocal *m_deskConf;
  LogWriter *m_log;
};

#endif
