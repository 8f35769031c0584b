/*
 * Decodes a Hextile rectangle tile by tile, left to right and top to bottom, straight into the
 * frame buffer it is given. Each tile starts with a mask byte that selects raw pixels or a
 * background fill with optional subrectangles on top. The optional parts are read in a fixed
 * order: background, foreground, subrectangle count, subrectangles. Background and foreground live
 * outside the tile loops, so a tile that omits them uses the values left by earlier tiles.
 * fillTileArea does the painting, with the pixel size fixed at compile time.
 */
#include "rfb/viewer/HexTileDecoder.h"

#include "rfb/common/EncodingDefs.h"
#include "rfb/common/Exception.h"
#include "rfb/common/HextileDefs.h"

#include <algorithm>
#include <cstring>

namespace {

// Fills h rows of w pixels (both at most a tile's), the first at `first`; the pixel's bytes in
// memory order are its low BPP bytes, as the frame buffer holds them.
template <size_t BPP>
inline void fillTileArea(uint8_t *first, size_t stride, int w, int h, uint32_t pixel)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (w == HextileDefs::TILE_SIZE) {
    // Whole rows (the background of most tiles): one row built, then copied row by row.
    uint8_t row[HextileDefs::TILE_SIZE * BPP];
    for (int x = 0; x < HextileDefs::TILE_SIZE; x++) {
      memcpy(row + x * BPP, &pixel, BPP);
    }
    for (int y = 0; y < h; y++, first += stride) {
      memcpy(first, row, sizeof(row));
    }
    return;
  }
  // A one-pixel column needs a single store per row, without the inner loop.
  if (w == 1) {
    for (int y = 0; y < h; y++, first += stride) {
      memcpy(first, &pixel, BPP);
    }
    return;
  }
  for (int y = 0; y < h; y++, first += stride) {
    for (int x = 0; x < w; x++) {
      memcpy(first + x * BPP, &pixel, BPP);
    }
  }
#else
  for (int y = 0; y < h; y++, first += stride) {
    for (int x = 0; x < w; x++) {
      for (size_t i = 0; i < BPP; i++) {
        // Writes the lowest byte first whatever the machine's order: 0x1234 is stored as 0x34,
        // 0x12.
        first[x * BPP + i] = static_cast<uint8_t>(pixel >> (8 * i));
      }
    }
  }
#endif
}
} // namespace

HexTileDecoder::HexTileDecoder(LogWriter *logWriter)
  : DecoderOfRectangle(logWriter, EncodingDefs::HEXTILE)
{
}

bool HexTileDecoder::decode(DataInputStream *input, FrameBuffer *frameBuffer, const Rect *rect)
{
  const size_t bpp = frameBuffer->getBytesPerPixel();
  const size_t stride = frameBuffer->getBytesPerRow();
  bool hasBackground = false;
  uint32_t background = 0;
  uint32_t foreground = 0;
  // One tile's payload at most: raw pixels, or 255 coloured subrectangles.
  uint8_t data[HextileDefs::TILE_SIZE * HextileDefs::TILE_SIZE * 4 + 255 * 6];
  for (int ty = rect->top; ty < rect->bottom; ty += HextileDefs::TILE_SIZE) {
    for (int tx = rect->left; tx < rect->right; tx += HextileDefs::TILE_SIZE) {
      // Tiles at the right and bottom edges are cut to the rectangle: a width of 40 gives tiles
      // 16, 16 and 8 wide.
      Rect tile(tx, ty, std::min(tx + HextileDefs::TILE_SIZE, rect->right),
                std::min(ty + HextileDefs::TILE_SIZE, rect->bottom));
      if (!isInside(frameBuffer, tile)) {
        throw Exception(L"Error in protocol: incorrect size of tile in hextile-decoder");
      }
      const int tileWidth = tile.getWidth();
      const int tileHeight = tile.getHeight();
      uint8_t mask = input->readUInt8();
      if (mask & HextileDefs::RAW) {
        const size_t rowBytes = static_cast<size_t>(tileWidth) * bpp;
        input->readFully(data, rowBytes * tileHeight);
        uint8_t *dst = static_cast<uint8_t *>(frameBuffer->pixelPointer(tile.left, tile.top));
        // Only 16 pixels of 4 bytes make 64; a full 16-bit row has 32 and takes the general loop
        // below.
        if (rowBytes == HextileDefs::TILE_SIZE * 4) {
          // A whole 32-bit row, copied without a call.
          for (int y = 0; y < tileHeight; y++, dst += stride) {
            memcpy(dst, data + y * rowBytes, HextileDefs::TILE_SIZE * 4);
          }
          continue;
        }
        for (int y = 0; y < tileHeight; y++, dst += stride) {
          memcpy(dst, data + y * rowBytes, rowBytes);
        }
        // A raw tile ends here: its other mask bits are ignored, and the remembered colours stay
        // as they were.
        continue;
      }
      if (mask & HextileDefs::BACKGROUND_SPECIFIED) {
        background = readPixel(input, bpp);
        hasBackground = true;
      } else if (!hasBackground && !(mask & HextileDefs::ANY_SUBRECTS)) {
        // Without a background or subrectangles the tile would have nothing to paint.
        throw Exception(L"Server error in HexTile encoding: background color not accepted");
      }
      uint8_t *tileBase = static_cast<uint8_t *>(frameBuffer->pixelPointer(tile.left, tile.top));
      // Fills an area of the tile; x, y, w and h are already inside it.
      auto fill = [&](int x, int y, int w, int h, uint32_t pixel) {
        uint8_t *first = tileBase + y * stride + x * bpp;
        switch (bpp) {
        case 4: fillTileArea<4>(first, stride, w, h, pixel); break;
        case 2: fillTileArea<2>(first, stride, w, h, pixel); break;
        default: fillTileArea<1>(first, stride, w, h, pixel); break;
        }
      };
      // A tile with subrectangles may come before any background is known; pixels they don't cover
      // then keep their previous values.
      if (hasBackground) {
        fill(0, 0, tileWidth, tileHeight, background);
      }
      if (mask & HextileDefs::FOREGROUND_SPECIFIED) {
        foreground = readPixel(input, bpp);
      }
      if (mask & HextileDefs::ANY_SUBRECTS) {
        int count = input->readUInt8();
        // A foreground in the mask wins over the coloured bit, and the subrectangles then carry no
        // colour of their own.
        bool coloured = (mask & HextileDefs::SUBRECTS_COLOURED) &&
                        !(mask & HextileDefs::FOREGROUND_SPECIFIED);
        // Two bytes of position and size, after the colour if there is one: 6 bytes at 32 bits per
        // pixel, so 255 items take 1530 bytes and fit in data.
        size_t itemSize = 2 + (coloured ? bpp : 0);
        input->readFully(data, count * itemSize);
        const uint8_t *item = data;
        for (int i = 0; i < count; i++, item += itemSize) {
          if (coloured) {
            foreground = loadPixel(item, bpp);
          }
          // Both bytes are found from the end of the item, which works with or without a colour.
          // For xy 0x3A and wh 0x21, x is 3, y is 10, the width 3 and the height 2, sizes being
          // sent less one.
          uint8_t xy = item[itemSize - 2];
          uint8_t wh = item[itemSize - 1];
          int x = xy >> 4;
          int y = xy & 15;
          // Subrectangles never paint outside their tile.
          int w = std::min((wh >> 4) + 1, tileWidth - x);
          int h = std::min((wh & 15) + 1, tileHeight - y);
          // In a tile 8 wide, x 6 with width 16 is cut to 2, while x 9 gives -1 and is skipped.
          if (w > 0 && h > 0) {
            fill(x, y, w, h, foreground);
          }
        }
      }
    }
  }
  return true;
}
