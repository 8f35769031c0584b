#include "ImageMerger.h"

#include <algorithm>
#include <cstring>
#include <vector>

void ImageMerger::merge(const Rect &area, const uint8_t *pixels, size_t stride,
                        FrameBuffer *target, Region *changed)
{
  if (area.isEmpty()) {
    return;
  }
  const size_t bpp = target->getBytesPerPixel();
  // Byte offsets of the tile columns' edges within a row of the image.
  std::vector<size_t> edges(1, 0);
  for (int x = (area.left / TILE + 1) * TILE; x < area.right; x += TILE) {
    edges.push_back(static_cast<size_t>(x - area.left) * bpp);
  }
  edges.push_back(static_cast<size_t>(area.getWidth()) * bpp);
  const size_t columns = edges.size() - 1;
  // Per column of the current tile row: the first row found differing, or -1, and the last row
  // in which its run of columns differed.
  std::vector<int> firstRow(columns);
  std::vector<int> lastRow(columns);

  for (int bandTop = area.top; bandTop < area.bottom;) {
    const int bandBottom = std::min(area.bottom, (bandTop / TILE + 1) * TILE);
    std::fill(firstRow.begin(), firstRow.end(), -1);
    for (int y = bandTop; y < bandBottom; y++) {
      const uint8_t *src = pixels + stride * static_cast<size_t>(y - area.top);
      uint8_t *dst = static_cast<uint8_t *>(target->pixelPointer(area.left, y));
      // Each run of columns known to differ, or not yet, is compared as a whole; a differing
      // run of known columns is copied whole, one of the others column by column.
      for (size_t col = 0; col < columns;) {
        const bool known = firstRow[col] >= 0;
        size_t end = col + 1;
        while (end < columns && (firstRow[end] >= 0) == known) {
          end++;
        }
        const size_t from = edges[col];
        const size_t to = edges[end];
        if (memcmp(dst + from, src + from, to - from) != 0) {
          if (known) {
            memcpy(dst + from, src + from, to - from);
            std::fill(lastRow.begin() + col, lastRow.begin() + end, y);
          } else {
            for (size_t k = col; k < end; k++) {
              const size_t a = edges[k];
              const size_t b = edges[k + 1];
              if (memcmp(dst + a, src + a, b - a) != 0) {
                firstRow[k] = y;
                lastRow[k] = y;
                memcpy(dst + a, src + a, b - a);
              }
            }
          }
        }
        col = end;
      }
    }
    for (size_t col = 0; col < columns;) {
      if (firstRow[col] < 0) {
        col++;
        continue;
      }
      int top = firstRow[col];
      int bottom = lastRow[col];
      size_t end = col;
      while (end < columns && firstRow[end] >= 0) {
        top = std::min(top, firstRow[end]);
        bottom = std::max(bottom, lastRow[end]);
        end++;
      }
      const Rect r(area.left + static_cast<int>(edges[col] / bpp), top,
                   area.left + static_cast<int>(edges[end] / bpp), bottom + 1);
      changed->addRect(&r);
      col = end;
    }
    bandTop = bandBottom;
  }
}
