#ifndef RFB_DESKTOP_SCREEN_DRIVER_BUILDERS_H
#define RFB_DESKTOP_SCREEN_DRIVER_BUILDERS_H

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/server/UpdateKeeper.h"

#include "ScreenDriver.h"
#include "UpdateListener.h"

#include <string>

// The polling and mirror drivers for the screen-driver factory, with its arguments, on the
// named display ($DISPLAY when empty); the caller owns the result. Both throw Exception when the driver
// cannot be built (the mirror driver always on X: "Can't find Mirage Driver!").
ScreenDriver *createMirrorScreenDriver(UpdateKeeper *updateKeeper, UpdateListener *updateListener,
                                       FrameBuffer *desktopFrameBuffer,
                                       LocalMutex *frameBufferLock, LogWriter *log,
                                       const std::string &displayName = std::string());
ScreenDriver *createGdiScreenDriver(UpdateKeeper *updateKeeper, UpdateListener *updateListener,
                                    FrameBuffer *desktopFrameBuffer, LocalMutex *frameBufferLock,
                                    LogWriter *log, const std::string &displayName = std::string());

#endif
