#ifndef RFB_DESKTOP_WIN32_SCREEN_DRIVER_H
#define RFB_DESKTOP_WIN32_SCREEN_DRIVER_H

#include "rfb/common/FrameBuffer.h"

#include "ConsolePoller.h"
#include "HooksUpdateDetector.h"
#include "Poller.h"
#include "Win32ScreenDriverBaseImpl.h"
#include "WindowsScreenGrabber.h"

#include <string>

// The polling driver: the screen is copied through XShm and changes are found by comparing
// it with the desktop's frame buffer, the whole screen once a second and the focused window
// five times a second, plus whatever a hook library reports.
class Win32ScreenDriver : public Win32ScreenDriverBaseImpl
{
public:
  // Throws Exception when the X display cannot be opened.
  Win32ScreenDriver(UpdateKeeper *updateKeeper, UpdateListener *updateListener,
                    FrameBuffer *desktopFrameBuffer, LocalMutex *frameBufferLock, LogWriter *log,
                    const std::string &displayName = std::string());
  virtual ~Win32ScreenDriver();

  void startChangeDetection() override;
  void stopChangeDetection() override;

  Dimension screenSize() override;
  bool captureScreen(const Rect *area) override;
  FrameBuffer *screenFrameBuffer() override;
  bool screenFormatChanged() override;
  bool screenSizeChanged() override;
  bool adoptScreenFormat() override;

private:
  WindowsScreenGrabber m_screenGrabber;
  Poller m_poller;
  ConsolePoller m_consolePoller;
  HooksUpdateDetector m_hooks;
};

#endif
