#ifndef TESTS_RFB_VIEWER_SCREENPICTURE_H
#define TESTS_RFB_VIEWER_SCREENPICTURE_H

#include <cstdint>
#include <functional>
#include <vector>

#include "XScreen.h"

// Whether a viewer's X screen shows a picture of width x height somewhere within |margin|
// pixels of its top-left corner (no window manager runs, so a viewer window sits near it).
// |expected| gives the colour (0xRRGGBB) of each point of the picture, or -1 for a point that
// is not compared. Colour bits only.
inline bool screenShowsPicture(XScreen *screen, int width, int height,
                               const std::function<int64_t(int, int)> &expected,
                               int margin = 48)
{
  const int shownWidth = width + margin;
  std::vector<uint32_t> shown = screen->image(shownWidth, height + margin);
  if (shown.size() != static_cast<size_t>(shownWidth) * (height + margin)) {
    return false;
  }
  std::vector<int64_t> picture(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      picture[static_cast<size_t>(y) * width + x] = expected(x, y);
    }
  }
  for (int dy = 0; dy < margin; dy++) {
    for (int dx = 0; dx < margin; dx++) {
      bool same = true;
      for (int y = 0; y < height && same; y++) {
        const uint32_t *got = &shown[static_cast<size_t>(y + dy) * shownWidth + dx];
        const int64_t *want = &picture[static_cast<size_t>(y) * width];
        for (int x = 0; x < width && same; x++) {
          same = want[x] < 0 || (got[x] & 0xFFFFFF) == static_cast<uint32_t>(want[x]);
        }
      }
      if (same) {
        return true;
      }
    }
  }
  return false;
}

#endif
