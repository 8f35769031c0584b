#include "rfb/viewer/HexTileDecoder.h"

#include "rfb/common/EncodingDefs.h"
#include "rfb/common/Exception.h"

#include <algorithm>

namespace {
const uint8_t RAW = 1;
const uint8_t BACKGROUND_SPECIFIED = 2;
const uint8_t FOREGROUND_SPECIFIED = 4;
const uint8_t ANY_SUBRECTS = 8;
const uint8_t SUBRECTS_COLOURED = 16;
const int TILE_SIZE = 16;
}

HexTileDecoder::HexTileDecoder(LogWriter *logWriter)
  : DecoderOfRectangle(logWriter, EncodingDefs::HEXTILE)
{
}

bool HexTileDecoder::decode(DataInputStream *input, FrameBuffer *frameBuffer, const Rect *rect)
{
  size_t bpp = frameBuffer->getBytesPerPixel();
  bool hasBackground = false;
  uint32_t background = 0;
  uint32_t foreground = 0;
  for (int ty = rect->top; ty < rect->bottom; ty += TILE_SIZE) {
    for (int tx = rect->left; tx < rect->right; tx += TILE_SIZE) {
      Rect tile(tx, ty, std::min(tx + TILE_SIZE, rect->right),
                std::min(ty + TILE_SIZE, rect->bottom));
      if (!isInside(frameBuffer, tile)) {
        throw Exception(L"Error in protocol: incorrect size of tile in hextile-decoder");
      }
      uint8_t mask = input->readUInt8();
      if (mask & RAW) {
        size_t rowBytes = static_cast<size_t>(tile.getWidth()) * bpp;
        for (int y = tile.top; y < tile.bottom; y++) {
          input->readFully(frameBuffer->pixelPointer(tile.left, y), rowBytes);
        }
        continue;
      }
      if (mask & BACKGROUND_SPECIFIED) {
        background = readPixel(input, bpp);
        hasBackground = true;
      } else if (!hasBackground && !(mask & ANY_SUBRECTS)) {
        throw Exception(L"Server error in HexTile encoding: background color not accepted");
      }
      if (hasBackground) {
        fillRect(frameBuffer, tile, background);
      }
      if (mask & FOREGROUND_SPECIFIED) {
        foreground = readPixel(input, bpp);
      }
      if (mask & ANY_SUBRECTS) {
        int count = input->readUInt8();
        bool coloured = (mask & SUBRECTS_COLOURED) && !(mask & FOREGROUND_SPECIFIED);
        for (int i = 0; i < count; i++) {
          if (coloured) {
            foreground = readPixel(input, bpp);
          }
          uint8_t xy = input->readUInt8();
          uint8_t wh = input->readUInt8();
          int x = tile.left + (xy >> 4);
          int y = tile.top + (xy & 15);
          Rect sub(x, y, x + (wh >> 4) + 1, y + (wh & 15) + 1);
          fillRect(frameBuffer, sub.intersection(&tile), foreground);
        }
      }
    }
  }
  return true;
}
