#ifndef RFB_DESKTOP_IMAGEMERGER_H
#define RFB_DESKTOP_IMAGEMERGER_H

#include <cstddef>
#include <cstdint>

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/Rect.h"
#include "rfb/common/Region.h"

// Brings a grabbed image into a frame buffer, writing only what differs, and tells where it
// differed: in tiles of TILE pixels on a grid counted from the frame buffer's origin (cut at the
// image's edges), a run of neighbouring differing tiles of one tile row from the first to the
// last row that differs in any of them. Every pixel that was written with another value lies
// in the added region; a pixel outside it was left as it was.
class ImageMerger
{
public:
  static const int TILE = 32;

  // The image covers `area`, which lies inside the frame buffer, in the frame buffer's pixel
  // format; its rows are `stride` bytes apart.
  static void merge(const Rect &area, const uint8_t *pixels, size_t stride, FrameBuffer *target,
                    Region *changed);
};

#endif
