/*
 * Tries the screen drivers in a fixed order and returns the first one that gets built. An
 * Exception from one of the first two attempts is logged and leads on to the next, so a failure
 * there costs only a log entry.
 */
#include "Win32ScreenDriverFactory.h"

#include "rfb/common/Exception.h"

#include "ScreenDriverBuilders.h"
#include "Win8ScreenDriver.h"

ScreenDriver *Win32ScreenDriverFactory::createScreenDriver(UpdateKeeper *updateKeeper,
                                                           UpdateListener *updateListener,
                                                           FrameBuffer *desktopFrameBuffer,
                                                           LocalMutex *frameBufferLock,
                                                           LogWriter *log)
{
  try {
    // If the constructor throws, the language frees the memory of the new object, so the fallback
    // starts with nothing to clean up.
    return new Win8ScreenDriver(m_displayName, updateKeeper, updateListener, frameBufferLock, log);
  } catch (const Exception &e) {
    log->error(L"The Win8 duplication api can't be used: %s", e.getMessage());
  }
  log->info(L"Mirror driver usage is allowed, try to start it...");
  try {
    return createMirrorScreenDriver(updateKeeper, updateListener, desktopFrameBuffer,
                                    frameBufferLock, log, m_displayName);
  } catch (const Exception &e) {
    log->error(L"The mirror driver factory has failed: %s", e.getMessage());
  }
  log->info(L"Using the standart screen driver");
  // The last choice stands outside any try block: its exception goes to the caller, as no driver
  // is left to fall back on.
  return createGdiScreenDriver(updateKeeper, updateListener, desktopFrameBuffer, frameBufferLock,
                               log, m_displayName);
}
