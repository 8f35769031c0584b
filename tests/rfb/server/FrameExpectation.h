#ifndef TESTS_RFB_SERVER_FRAMEEXPECTATION_H
#define TESTS_RFB_SERVER_FRAMEEXPECTATION_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "rfb/common/CursorShape.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/PixelFormat.h"
#include "tests/support/PixelFormats.h"

// What a viewer in a given pixel format must hold for a 32-bit test desktop: each 8-bit
// component scaled to the format's maximum with rounding, placed at its shift, in the format's
// byte order. Written independently of the server's converter.
inline std::vector<uint8_t> expectedPixels(const FrameBuffer &desktop, const PixelFormat &pf)
{
  Dimension d = desktop.getDimension();
  int bytes = pf.bitsPerPixel / 8;
  std::vector<uint8_t> out(static_cast<size_t>(d.width) * d.height * bytes);
  for (int y = 0; y < d.height; y++) {
    const uint32_t *row = static_cast<const uint32_t *>(desktop.pixelPointer(0, y));
    for (int x = 0; x < d.width; x++) {
      uint32_t p = row[x];
      auto scale = [](uint32_t c, uint32_t max) { return (c * max + 127) / 255; };
      uint32_t v = (scale((p >> 16) & 0xFF, pf.redMax) << pf.redShift) |
                   (scale((p >> 8) & 0xFF, pf.greenMax) << pf.greenShift) |
                   (scale(p & 0xFF, pf.blueMax) << pf.blueShift);
      uint8_t *at = &out[(static_cast<size_t>(y) * d.width + x) * bytes];
      for (int i = 0; i < bytes; i++) {
        int shift = pf.bigEndianFlag ? (bytes - 1 - i) * 8 : i * 8;
        at[i] = static_cast<uint8_t>(v >> shift);
      }
    }
  }
  return out;
}

// The format that a colour-map viewer's pixels follow: the 256-entry map of 3 bits of red,
// 3 of green and 2 of blue.
inline PixelFormat format8ColourMap()
{
  return format332();
}

// The desktop with a cursor drawn at (x, y) (its hot spot there), as a server draws it.
inline void drawCursor(FrameBuffer *desktop, const CursorShape &cursor, int x, int y)
{
  Dimension d = cursor.getDimension();
  Point hot = cursor.getHotSpot();
  Rect place(x - hot.x, y - hot.y, x - hot.x + d.width, y - hot.y + d.height);
  desktop->overlay(&place, cursor.getPixels(), 0, 0, cursor.getMask());
}

// A 12 x 12 arrow-like cursor of two colours with hot spot (1, 1), in the desktop's format.
inline void makeCursor(CursorShape *cursor, const PixelFormat &pf)
{
  Dimension d(12, 12);
  cursor->setProperties(&d, &pf);
  std::vector<uint8_t> mask(CursorShape::maskSizeFor(12, 12), 0);
  for (int y = 0; y < 12; y++) {
    for (int x = 0; x < 12; x++) {
      uint32_t colour = (x == 0 || y == 0 || x == y) ? 0x00000000 : 0x00FFFF00;
      memcpy(cursor->getPixels()->pixelPointer(x, y), &colour, 4);
      if (x <= y) {
        mask[y * 2 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  cursor->setMask(mask.data());
  cursor->setHotSpot(1, 1);
}

#endif
