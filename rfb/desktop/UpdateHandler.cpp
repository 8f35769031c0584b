/*
 * Fills a peer's frame buffer from the desktop's, or reshapes it when the two do not fit.
 */
#include "UpdateHandler.h"

#include <vector>

#include "rfb/common/AutoLock.h"

bool UpdateHandler::copyFrameBuffer(FrameBuffer *destination, const FrameBuffer *source,
                                    const Region *region, const Rect *viewPort)
{
  const Rect sourceRect = source->getDimension().getRect();
  const Rect clipped = viewPort->intersection(&sourceRect);
  const Dimension clippedSize(&clipped);
  const PixelFormat sourceFormat = source->getPixelFormat();
  const PixelFormat destinationFormat = destination->getPixelFormat();
  // A view port reaching past the source fails whatever the destination's shape, since the copy
  // would read outside the source.
  if (destinationFormat == sourceFormat && destination->getDimension() == clippedSize &&
      clipped == *viewPort) {
    std::vector<Rect> rects;
    region->getRectVector(&rects);
    for (const Rect &r : rects) {
      // With a view port at (100, 50), the region's pixel (10, 10) is read from source pixel (110,
      // 60).
      destination->copyFrom(&r, source, r.left + viewPort->left, r.top + viewPort->top);
    }
    return true;
  }
  destination->setProperties(&clippedSize, &sourceFormat);
  return false;
}

bool UpdateHandler::copyIntoClientFrameBuffer(FrameBuffer *clientFrameBuffer,
                                              const Region *region, const Rect *viewPort)
{
  // Held across both check and copy, so the buffer cannot be reshaped in between.
  AutoLock al(&m_fbLock);
  return copyFrameBuffer(clientFrameBuffer, &m_frameBuffer, region, viewPort);
}
