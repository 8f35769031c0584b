/*
 * Decodes one ZRLE rectangle into a frame buffer. decode reads the compressed bytes, works out the
 * compact pixel layout from the frame buffer's format, inflates the bytes and walks the rectangle
 * in 64 x 64 tiles, left to right and top to bottom. Reader hands the inflated bytes to decodeTile
 * in that order, and each tile starts where the previous one ended, so none can be skipped. The
 * inflater's state carries over between rectangles, so they must be decoded in order of arrival,
 * and resetStream belongs only at the start of a new stream.
 */
#include "rfb/viewer/ZrleDecoder.h"

#include "rfb/common/EncodingDefs.h"
#include "rfb/common/Exception.h"
#include "rfb/common/IOException.h"

#include <algorithm>
#include <cstring>

namespace {
const int TILE_SIZE = 64;
// One tile at most: the subencoding byte and a compact pixel plus a run byte per pixel.
const size_t MAX_TILE_BYTES = 1 + TILE_SIZE * TILE_SIZE * 5;
// zlib cannot expand data by more than this factor.
const size_t MAX_INFLATE_RATIO = 1040;
}

namespace {
// Unpacks rows of palette indices, BITS per pixel, most significant first, each row starting
// on a new byte. Every index is below 16 and the palette has 16 entries.
template <int BITS>
void unpackRows(const uint8_t *packed, size_t rowBytes, int width, int height,
                const uint32_t *palette, uint32_t *out)
{
  // With BITS 2 the shifts are 6, 4, 2 and 0, so the byte 0x1B gives the indices 0, 1, 2, 3.
  const int perByte = 8 / BITS;
  const unsigned mask = (1u << BITS) - 1;
  for (int y = 0; y < height; y++, packed += rowBytes, out += width) {
    const uint8_t *p = packed;
    int x = 0;
    for (; x + perByte <= width; x += perByte) {
      unsigned byte = *p++;
      for (int i = 0; i < perByte; i++) {
        out[x + i] = palette[(byte >> (8 - BITS * (i + 1))) & mask];
      }
    }
    // Reads p only when pixels remain: after a row that fills its last byte, p already points past
    // the row. A width of 5 at 2 bits takes its fifth pixel from the top bits of the second byte.
    if (x < width) {
      unsigned byte = *p;
      for (int i = 0; x < width; i++, x++) {
        out[x] = palette[(byte >> (8 - BITS * (i + 1))) & mask];
      }
    }
  }
}

// The same into rows of 32-bit pixels `stride` bytes apart, a table lookup per half byte.
template <int BITS>
void unpackRows32(const uint8_t *packed, size_t rowBytes, int width, int height,
                  const uint32_t *palette, uint8_t *out, size_t stride)
{
  const int perHalf = 4 / BITS;
  const unsigned mask = (1u << BITS) - 1;
  // Built once for all rows: at 1 bit the half byte 1010 becomes palette entries 1, 0, 1, 0,
  // copied as 16 bytes. At 4 bits this reads all 16 palette entries, so each must be set.
  uint32_t table[16][4 / BITS];
  for (int half = 0; half < 16; half++) {
    for (int i = 0; i < perHalf; i++) {
      table[half][i] = palette[(half >> (4 - BITS * (i + 1))) & mask];
    }
  }
  for (int y = 0; y < height; y++, packed += rowBytes, out += stride) {
    const uint8_t *p = packed;
    int x = 0;
    for (; x + 2 * perHalf <= width; x += 2 * perHalf, p++) {
      memcpy(out + x * 4, table[*p >> 4], sizeof(table[0]));
      memcpy(out + (x + perHalf) * 4, table[*p & 15], sizeof(table[0]));
    }
    // Less than a full byte of pixels is left; copying whole table entries here could write past
    // the tile's right edge.
    for (int i = 0; x < width; x++, i++) {
      uint32_t pixel = palette[(p[i * BITS / 8] >> (8 - BITS * (i % (8 / BITS) + 1))) & mask];
      memcpy(out + x * 4, &pixel, 4);
    }
  }
}
} // namespace

// Reads the inflated bytes; reading past their end is an error of the peer.
class ZrleDecoder::Reader
{
public:
  // Keeps bare pointers, so the inflated buffer must outlive the reader.
  Reader(const uint8_t *data, size_t length) : m_pos(data), m_end(data + length) {}

  uint8_t readByte()
  {
    need(1);
    return *m_pos++;
  }
  // Checks all n bytes at once and returns a pointer into the inflated data, without a copy.
  const uint8_t *take(size_t n)
  {
    need(n);
    const uint8_t *p = m_pos;
    m_pos += n;
    return p;
  }
  size_t readRunLength()
  {
    // The length is one more than the sum of its bytes, and 255 means another byte follows: 0
    // gives 1, and 255, 44 gives 300. Passing 4096 also ends the loop; such a run is longer than
    // any tile, so both callers reject it.
    size_t length = 1;
    uint8_t b;
    do {
      b = readByte();
      length += b;
    } while (b == 255 && length <= TILE_SIZE * TILE_SIZE);
    return length;
  }

private:
  void need(size_t n)
  {
    // Compares with the bytes left, since m_pos + n could point beyond the buffer.
    if (static_cast<size_t>(m_end - m_pos) < n) {
      throw IOException(L"End of stream reached");
    }
  }
  const uint8_t *m_pos;
  const uint8_t *m_end;
};

// The pixel sizes are only starting values; decode sets them before decodeTile reads them.
ZrleDecoder::ZrleDecoder(LogWriter *logWriter)
  : DecoderOfRectangle(logWriter, EncodingDefs::ZRLE),
    m_inflater(new ZLibInflater()), m_cpixelLength(4), m_cpixelOffset(0), m_bytesPerPixel(4)
{
}

ZrleDecoder::~ZrleDecoder()
{
}

void ZrleDecoder::resetStream()
{
  m_inflater->reset();
}

size_t ZrleDecoder::maxUnpackedSize(int width, int height)
{
  if (width <= 0 || height <= 0) {
    return 4;
  }
  // Partial tiles count as whole ones: 100 x 64 is 2 tiles, so the result is 2 * 20481 + 4 =
  // 40966.
  size_t tiles = static_cast<size_t>((width + TILE_SIZE - 1) / TILE_SIZE) *
                 static_cast<size_t>((height + TILE_SIZE - 1) / TILE_SIZE);
  return tiles * MAX_TILE_BYTES + 4;
}

bool ZrleDecoder::decode(DataInputStream *input, FrameBuffer *fb, const Rect *rectPtr)
{
  const Rect &rect = *rectPtr;
  uint32_t length = input->readUInt32();
  size_t maxUnpacked = maxUnpackedSize(rect.getWidth(), rect.getHeight());
  // Bounded before anything is allocated: no rectangle of this size needs more.
  if (length > maxUnpacked + maxUnpacked / 16 + 65536) {
    throw Exception(L"Error in protocol: too much data in zrle-decoder");
  }
  // The buffer only grows, so bytes past length may be left from an earlier rectangle. It holds at
  // least one byte even when length is 0.
  if (m_compressed.size() < std::max<size_t>(length, 1)) {
    m_compressed.resize(std::max<size_t>(length, 1));
  }
  // From here on the input stands after this rectangle, whatever its tiles turn out to hold.
  input->readFully(m_compressed.data(), length);

  PixelFormat pf = fb->getPixelFormat();
  m_bytesPerPixel = fb->getBytesPerPixel();
  m_cpixelLength = m_bytesPerPixel;
  m_cpixelOffset = 0;
  if (pf.bitsPerPixel == 32) {
    // A 32-bit pixel travels as 3 bytes when its colours leave the top or the bottom byte free.
    // Shifts 16, 8, 0 with maxima of 255 give 0x00FFFFFF, so offset 0; shifts 24, 16, 8 give
    // 0xFFFFFF00, so offset 1. If neither byte is free, all 4 are sent.
    uint32_t mask = static_cast<uint32_t>(pf.redMax) << pf.redShift |
                    static_cast<uint32_t>(pf.greenMax) << pf.greenShift |
                    static_cast<uint32_t>(pf.blueMax) << pf.blueShift;
    if ((mask & 0xFF000000u) == 0) {
      m_cpixelLength = 3;
    } else if ((mask & 0xFFu) == 0) {
      m_cpixelLength = 3;
      m_cpixelOffset = 1;
    }
  }

  size_t produced = 0;
  const uint8_t *unpacked = nullptr;
  if (length > 0) {
    m_inflater->setInput(reinterpret_cast<const char *>(m_compressed.data()), length);
    // The second bound keeps a short input from claiming a whole rectangle's size: 10 bytes give
    // at most 11424.
    m_inflater->setUnpackedSize(std::min(maxUnpacked,
                                         static_cast<size_t>(length) * MAX_INFLATE_RATIO + 1024));
    m_inflater->inflate();
    produced = m_inflater->getOutputSize();
    unpacked = reinterpret_cast<const uint8_t *>(m_inflater->getOutput());
  }
  // No output is acceptable only for an empty rectangle; for any other, false reports that nothing
  // was painted.
  if (produced == 0) {
    m_logWriter->error(L"Empty unpacked data (zrle-decoder)");
    if (!rect.isEmpty()) {
      m_logWriter->error(L"Corrupted data in zrle-decoder, rectangle is undefined.");
      m_logWriter->error(L"Possible, data is corrupted or error in server");
      return false;
    }
    return true;
  }

  Reader reader(unpacked, produced);
  for (int ty = rect.top; ty < rect.bottom; ty += TILE_SIZE) {
    for (int tx = rect.left; tx < rect.right; tx += TILE_SIZE) {
      Rect tile(tx, ty, std::min(tx + TILE_SIZE, rect.right), std::min(ty + TILE_SIZE, rect.bottom));
      // decodeTile writes through raw row pointers without bounds checks, so this must come first.
      // Tiles before a rejected one are already painted.
      if (!isInside(fb, tile)) {
        throw Exception(L"Error in protocol: incorrect size of tile (zrle-decoder)");
      }
      decodeTile(&reader, fb, tile);
    }
  }
  return true;
}

void ZrleDecoder::decodeTile(Reader *reader, FrameBuffer *fb, const Rect &tile)
{
  const size_t bpp = m_bytesPerPixel;
  const size_t clen = m_cpixelLength;
  const size_t coff = m_cpixelOffset;
  const int width = tile.getWidth();
  const int height = tile.getHeight();
  const size_t total = static_cast<size_t>(width) * height;

  // The first byte is the lowest: 11 22 33 (hex) gives 0x332211 at offset 0 and 0x33221100 at
  // offset 1.
  auto readCPixel = [&]() -> uint32_t {
    const uint8_t *p = reader->take(clen);
    if (clen == 3) {
      uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                   static_cast<uint32_t>(p[2]) << 16;
      return v << (8 * coff);
    }
    return loadPixel(p, clen);
  };

  uint8_t subencoding = reader->readByte();
  if (subencoding == 1) {
    fillClipped(fb, tile, readCPixel());
    return;
  }
  if (subencoding >= 17 && subencoding < 128) {
    // Unused subencodings leave the tile zero.
    fillClipped(fb, tile, 0);
    return;
  }
  if (subencoding == 129) {
    StringStorage message;
    message.format(L"Error: subencoding %d of Zrle encoding is unused", subencoding);
    throw Exception(message.getString());
  }

  // The tile's pixels, row by row, before they go into the frame buffer.
  uint32_t pixels[TILE_SIZE * TILE_SIZE];
  if (subencoding == 0 && bpp == 4) {
    // Straight into the frame buffer, row by row.
    const uint8_t *p = reader->take(clen * total);
    const size_t stride = fb->getBytesPerRow();
    uint8_t *row = static_cast<uint8_t *>(fb->pixelPointer(tile.left, tile.top));
    if (clen == 4) {
      for (int y = 0; y < height; y++, row += stride) {
        for (int x = 0; x < width; x++, p += 4) {
          uint32_t v = loadPixel(p, 4);
          memcpy(row + x * 4, &v, 4);
        }
      }
      return;
    }
    for (int y = 0; y < height; y++, row += stride, p += 3 * width) {
      expandTriplets(p, row, width, 8 * coff);
    }
    return;
  }
  if (subencoding == 0) {
    const uint8_t *p = reader->take(clen * total);
    for (size_t i = 0; i < total; i++, p += clen) {
      if (clen == 3) {
        pixels[i] = (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16) << (8 * coff);
      } else {
        pixels[i] = loadPixel(p, clen);
      }
    }
  } else if (subencoding <= 16) {
    uint32_t palette[16];
    // Between 2 and 16 here, as 0 and 1 are handled above.
    size_t size = subencoding;
    for (size_t i = 0; i < size; i++) {
      palette[i] = readCPixel();
    }
    // An index beyond the palette (possible with 3 or 5 to 15 colours) paints its first
    // colour; nothing outside the palette is read.
    for (size_t i = size; i < 16; i++) {
      palette[i] = palette[0];
    }
    // Two colours take 1 bit, three or four take 2, more take 4. Rows are padded to whole bytes: 5
    // pixels at 2 bits are 10 bits, so 2 bytes.
    const int bits = size == 2 ? 1 : size <= 4 ? 2 : 4;
    size_t rowBytes = (static_cast<size_t>(width) * bits + 7) / 8;
    const uint8_t *packed = reader->take(rowBytes * height);
    if (bpp == 4) {
      // Straight into the frame buffer.
      uint8_t *row = static_cast<uint8_t *>(fb->pixelPointer(tile.left, tile.top));
      const size_t stride = fb->getBytesPerRow();
      switch (bits) {
      case 1: unpackRows32<1>(packed, rowBytes, width, height, palette, row, stride); break;
      case 2: unpackRows32<2>(packed, rowBytes, width, height, palette, row, stride); break;
      default: unpackRows32<4>(packed, rowBytes, width, height, palette, row, stride); break;
      }
      return;
    }
    switch (bits) {
    case 1: unpackRows<1>(packed, rowBytes, width, height, palette, pixels); break;
    case 2: unpackRows<2>(packed, rowBytes, width, height, palette, pixels); break;
    default: unpackRows<4>(packed, rowBytes, width, height, palette, pixels); break;
    }
  } else if (subencoding == 128) {
    size_t done = 0;
    // Runs may cross row ends but not the tile's end. Each is at least 1 long, so the loop
    // advances, and it is checked before the fill because pixels has room for one tile only.
    while (done < total) {
      uint32_t pixel = readCPixel();
      size_t run = reader->readRunLength();
      if (run > total - done) {
        throw Exception(L"Corrupt protocol in Zrle-decoder (plain rle tile).");
      }
      std::fill(pixels + done, pixels + done + run, pixel);
      done += run;
    }
  } else {
    uint32_t palette[127];
    // 128 and 129 are handled above, so this is 2 to 127 and fits the array.
    size_t size = subencoding - 128;
    for (size_t i = 0; i < size; i++) {
      palette[i] = readCPixel();
    }
    size_t done = 0;
    while (done < total) {
      uint8_t b = reader->readByte();
      // The top bit says whether a run length follows: 0x03 is one pixel of colour 3, while 0x83
      // followed by 9 is ten of them.
      size_t index = b & 0x7F;
      size_t run = (b & 0x80) ? reader->readRunLength() : 1;
      if (index >= size || run > total - done) {
        throw Exception(L"Corrupt protocol in Zrle-decoder (palette rle tile).");
      }
      std::fill(pixels + done, pixels + done + run, palette[index]);
      done += run;
    }
  }

  // Run-length tiles arrive here at every pixel size, raw and packed palette tiles only when a
  // pixel is not 4 bytes. By now the branches above have set all width * height entries.
  const size_t stride = fb->getBytesPerRow();
  uint8_t *row = static_cast<uint8_t *>(fb->pixelPointer(tile.left, tile.top));
  const uint32_t *src = pixels;
  for (int y = 0; y < height; y++, row += stride, src += width) {
    if (bpp == 4) {
      memcpy(row, src, static_cast<size_t>(width) * 4);
    } else {
      for (int x = 0; x < width; x++) {
        storePixel(row + x * bpp, src[x], bpp);
      }
    }
  }
}
