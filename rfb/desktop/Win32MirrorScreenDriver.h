#ifndef RFB_DESKTOP_WIN32_MIRROR_SCREEN_DRIVER_H
#define RFB_DESKTOP_WIN32_MIRROR_SCREEN_DRIVER_H

#include "DisplayDevices.h"
#include "MirrorScreenDriver.h"
#include "Win32ScreenDriverBaseImpl.h"

#include <memory>
#include <string>

// The mirror driver: screen and changes come from a mirror display device.
class Win32MirrorScreenDriver : public Win32ScreenDriverBaseImpl
{
public:
  // Throws Exception when the X display cannot be opened or no mirror device can be used.
  Win32MirrorScreenDriver(UpdateKeeper *updateKeeper, UpdateListener *updateListener,
                          LocalMutex *frameBufferLock, LogWriter *log,
                          std::unique_ptr<DisplayDevices> devices,
                          const std::string &displayName = std::string());
  virtual ~Win32MirrorScreenDriver();

  void startChangeDetection() override;
  void stopChangeDetection() override;

  Dimension screenSize() override;
  bool captureScreen(const Rect *area) override;
  FrameBuffer *screenFrameBuffer() override;
  bool screenFormatChanged() override;
  bool screenSizeChanged() override;
  bool adoptScreenFormat() override;

private:
  std::unique_ptr<DisplayDevices> m_devices;
  MirrorScreenDriver m_mirrorDriver;
};

#endif
