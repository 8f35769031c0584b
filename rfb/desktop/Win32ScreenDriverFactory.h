#ifndef RFB_DESKTOP_WIN32SCREENDRIVERFACTORY_H
#define RFB_DESKTOP_WIN32SCREENDRIVERFACTORY_H

#include <string>

#include "ScreenDriverFactory.h"

// Picks the screen driver of a new desktop: the first that can be built of the damage-driven
// driver, the mirror driver and the polling driver.
class Win32ScreenDriverFactory : public ScreenDriverFactory
{
public:
  // An empty display name means $DISPLAY.
  explicit Win32ScreenDriverFactory(const std::string &displayName = std::string())
    : m_displayName(displayName)
  {
  }

  ScreenDriver *createScreenDriver(UpdateKeeper *updateKeeper, UpdateListener *updateListener,
                                   FrameBuffer *desktopFrameBuffer, LocalMutex *frameBufferLock,
                                   LogWriter *log) override;

private:
  std::string m_displayName;
};

#endif
