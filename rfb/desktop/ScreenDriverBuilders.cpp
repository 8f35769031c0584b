/*
 * Builds the two kinds of screen driver behind the common ScreenDriver interface, so callers need
 * not know the concrete classes. Both return an object made with new, which the caller must
 * delete.
 */
#include "ScreenDriverBuilders.h"

#include "Win32MirrorScreenDriver.h"
#include "Win32ScreenDriver.h"
#include "XDisplayDevices.h"

ScreenDriver *createMirrorScreenDriver(UpdateKeeper *updateKeeper, UpdateListener *updateListener,
                                       FrameBuffer *desktopFrameBuffer,
                                       LocalMutex *frameBufferLock, LogWriter *log,
                                       const std::string &displayName)
{
  // The unique_ptr frees the devices if the driver's construction throws; otherwise they are
  // handed over to the driver.
  std::unique_ptr<DisplayDevices> devices(new XDisplayDevices());
  return new Win32MirrorScreenDriver(updateKeeper, updateListener, frameBufferLock, log,
                                     std::move(devices), displayName);
}

ScreenDriver *createGdiScreenDriver(UpdateKeeper *updateKeeper, UpdateListener *updateListener,
                                    FrameBuffer *desktopFrameBuffer, LocalMutex *frameBufferLock,
                                    LogWriter *log, const std::string &displayName)
{
  return new Win32ScreenDriver(updateKeeper, updateListener, desktopFrameBuffer, frameBufferLock,
                               log, displayName);
}
