/*
 * Lets UpdateHandlerImpl obtain its ScreenDriver without knowing which concrete kind it gets.
 */
#ifndef RFB_DESKTOP_SCREEN_DRIVER_FACTORY_H
#define RFB_DESKTOP_SCREEN_DRIVER_FACTORY_H

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/server/UpdateKeeper.h"

#include "ScreenDriver.h"
#include "UpdateListener.h"

// Makes the screen driver of one desktop; the caller owns the result.
class ScreenDriverFactory
{
public:
  // UpdateHandlerImpl passes pointers to its own keeper, buffer and lock, and itself as the
  // listener, so the driver has to be deleted before they go.
  virtual ScreenDriver *createScreenDriver(UpdateKeeper *updateKeeper,
                                           UpdateListener *updateListener,
                                           FrameBuffer *desktopFrameBuffer,
                                           LocalMutex *frameBufferLock,
                                           LogWriter *log) = 0;
  virtual ~ScreenDriverFactory() {}
};

#endif
