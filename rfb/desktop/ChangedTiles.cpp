/*
 * Narrows an area down to the tiles that really changed. Callers check sameLayout first, because
 * add reads both buffers at the same coordinates.
 */
#include "ChangedTiles.h"

#include <algorithm>

bool ChangedTiles::sameLayout(const FrameBuffer *a, const FrameBuffer *b)
{
  Dimension dimA = a->getDimension();
  Dimension dimB = b->getDimension();
  PixelFormat formatA = a->getPixelFormat();
  PixelFormat formatB = b->getPixelFormat();
  return dimA.isEqualTo(&dimB) && formatA.isEqualTo(&formatB);
}

void ChangedTiles::add(const Rect &area, const FrameBuffer *screen, const FrameBuffer *copy,
                       Region *changed)
{
  Rect bounds = screen->getDimension().getRect();
  Rect clipped = area.intersection(&bounds);
  if (clipped.isEmpty()) {
    return;
  }
  for (int top = clipped.top; top < clipped.bottom; top += TILE_SIZE) {
    const int bottom = std::min(top + TILE_SIZE, clipped.bottom);
    for (int left = clipped.left; left < clipped.right; left += TILE_SIZE) {
      // An area from 10 to 50 across gives tiles 10 to 26, 26 to 42 and 42 to 50: the grid starts
      // at the clipped area's corner, not at multiples of 16.
      Rect tile(left, top, std::min(left + TILE_SIZE, clipped.right), bottom);
      if (!screen->compareRegionWith(&tile, copy, tile.left, tile.top)) {
        changed->addRect(&tile);
      }
    }
  }
}
