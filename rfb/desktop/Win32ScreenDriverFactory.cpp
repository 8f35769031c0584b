#include "Win32ScreenDriverFactory.h"

#include "rfb/common/Exception.h"

#include "Win8ScreenDriver.h"

ScreenDriver *Win32ScreenDriverFactory::createScreenDriver(UpdateKeeper *updateKeeper,
                                                           UpdateListener *updateListener,
                                                           FrameBuffer *desktopFrameBuffer,
                                                           LocalMutex *frameBufferLock,
                                                           LogWriter *log)
{
  (void)desktopFrameBuffer;
  try {
    return new Win8ScreenDriver(m_displayName, updateKeeper, updateListener, frameBufferLock, log);
  } catch (const Exception &e) {
    log->error(L"The Win8 duplication api can't be used: %s", e.getMessage());
    // MIRROR DRIVER: log "Mirror driver usage is allowed, try to start it...", try the mirror
    // driver and log "The mirror driver factory has failed: %s" when it throws.
    // GDI DRIVER: log "Using the standart screen driver" and return the polling driver here.
    throw;
  }
}
