#ifndef RFB_DESKTOP_UPDATEREGIONFILTER_H
#define RFB_DESKTOP_UPDATEREGIONFILTER_H

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/Region.h"
#include "rfb/server/UpdateContainer.h"

#include "GrabOptimizator.h"
#include "ScreenDriver.h"

// Grabs the areas a container names from the screen and keeps in its changed region only the
// pixels that really differ from the desktop frame buffer, which it then brings up to date.
class UpdateRegionFilter
{
public:
  UpdateRegionFilter(ScreenDriver *driver, FrameBuffer *desktopFrameBuffer,
                     LocalMutex *frameBufferLock, LogWriter *log,
                     GrabOptimizator::Clock clock = &GrabOptimizator::monotonicMicroseconds);

  void filter(UpdateContainer *container);

  // Adds to out the parts of rect (inside both buffers, which have the same size and format)
  // that differ between the two buffers.
  static void getChangedRegion(Region *out, const Rect &rect, const FrameBuffer *screen,
                               const FrameBuffer *desktop);

  GrabOptimizator *optimizator() { return &m_optimizator; }

private:
  ScreenDriver *m_driver;
  FrameBuffer *m_desktopFrameBuffer;
  LocalMutex *m_fbLock;
  GrabOptimizator m_optimizator;
  LogWriter *m_log;
};

#endif
