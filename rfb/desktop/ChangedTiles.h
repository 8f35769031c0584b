#ifndef RFB_DESKTOP_CHANGED_TILES_H
#define RFB_DESKTOP_CHANGED_TILES_H

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/Rect.h"
#include "rfb/common/Region.h"

// Compares two frame buffers of the same size and format in square tiles.
class ChangedTiles
{
public:
  static const int TILE_SIZE = 16;

  // Whether the two buffers have the same size and pixel format.
  static bool sameLayout(const FrameBuffer *a, const FrameBuffer *b);
  // Walks the area (clipped to the buffers) in tiles counted from its top-left corner, row by
  // row, the last tile of a row or column cut at the area's edge, and adds to the region every
  // tile whose pixels differ between the two buffers.
  static void add(const Rect &area, const FrameBuffer *screen, const FrameBuffer *copy,
                  Region *changed);
};

#endif
