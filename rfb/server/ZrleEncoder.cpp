#include "rfb/server/ZrleEncoder.h"

#include <algorithm>
#include <cstring>

#include "rfb/common/EncodingDefs.h"
#include "rfb/server/PixelAccess.h"

namespace {
const size_t NOT_APPLICABLE = 20482;
// Tile data collected before it goes to zlib.
const size_t CHUNK_SIZE = 64 * 1024;

size_t runLengthBytes(int length)
{
  return length <= 255 ? 1 : static_cast<size_t>(length - 1) / 255 + 1;
}

// Four compact pixels of three bytes (the low three of each value), as putCpixel writes them.
inline uint8_t *putFourCpixels3(uint8_t *out, const uint32_t *v)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t words[3] = {(v[0] & 0xFFFFFF) | v[1] << 24, ((v[1] >> 8) & 0xFFFF) | v[2] << 16,
                       ((v[2] >> 16) & 0xFF) | v[3] << 8};
  memcpy(out, words, 12);
#else
  for (int i = 0; i < 4; i++) {
    out[3 * i] = static_cast<uint8_t>(v[i]);
    out[3 * i + 1] = static_cast<uint8_t>(v[i] >> 8);
    out[3 * i + 2] = static_cast<uint8_t>(v[i] >> 16);
  }
#endif
  return out + 12;
}

uint8_t *putRunLength(uint8_t *out, int length)
{
  int rest = length - 1;
  while (rest >= 255) {
    *out++ = 255;
    rest -= 255;
  }
  *out++ = static_cast<uint8_t>(rest);
  return out;
}

// Packs one row of palette indices, BITS per pixel, most significant first; the last byte
// is padded with zero bits.
template <int BITS>
uint8_t *packRow(uint8_t *out, const uint8_t *indices, int w)
{
  const int perByte = 8 / BITS;
  int x = 0;
  for (; x + perByte <= w; x += perByte) {
    unsigned byte = 0;
    for (int i = 0; i < perByte; i++) {
      byte = (byte << BITS) | indices[x + i];
    }
    *out++ = static_cast<uint8_t>(byte);
  }
  if (x < w) {
    unsigned byte = 0;
    int i = 0;
    for (; x < w; x++, i++) {
      byte = (byte << BITS) | indices[x];
    }
    *out++ = static_cast<uint8_t>(byte << (BITS * (perByte - i)));
  }
  return out;
}
} // namespace

ZrleEncoder::ZrleEncoder(PixelConverter *converter, DataOutputStream *output)
  : Encoder(converter, output), m_cpixelSize(4), m_cpixelOffset(0)
{
  m_palette.setMaxColours(MAX_PALETTE_COLOURS);
}

ZrleEncoder::~ZrleEncoder()
{
}

int ZrleEncoder::getCode() const
{
  return EncodingDefs::ZRLE;
}

template <class PIXEL>
uint8_t *ZrleEncoder::putCpixel(uint8_t *out, PIXEL p) const
{
  if constexpr (sizeof(PIXEL) == 4) {
    if (m_cpixelSize == 3) {
      uint32_t v = static_cast<uint32_t>(p) >> (8 * m_cpixelOffset);
      out[0] = static_cast<uint8_t>(v);
      out[1] = static_cast<uint8_t>(v >> 8);
      out[2] = static_cast<uint8_t>(v >> 16);
      return out + 3;
    }
  }
  memcpy(out, &p, sizeof(PIXEL));
  return out + sizeof(PIXEL);
}

void ZrleEncoder::reserve(size_t more)
{
  if (m_bufferCapacity - m_bufferSize >= more) {
    return;
  }
  size_t capacity = std::max(m_bufferSize + more, m_bufferCapacity * 2);
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
  if (m_bufferSize != 0) {
    memcpy(bigger.get(), m_buffer.get(), m_bufferSize);
  }
  m_buffer = std::move(bigger);
  m_bufferCapacity = capacity;
}

void ZrleEncoder::encodeRectangle(const Rect *rect, const FrameBuffer *fb,
                                  const EncodeOptions *options)
{
  if (rect->isEmpty()) {
    m_output->writeUInt32(0);
    return;
  }
  const FrameBuffer *converted = convert(rect, fb);
  const int bpp = converted->getBitsPerPixel();
  m_cpixelOffset = 0;
  m_cpixelSize = bpp / 8;
  if (bpp == 32) {
    uint32_t mask = PixelAccess::colourMask(converted->getPixelFormat());
    if ((mask & 0xFF000000u) == 0) {
      m_cpixelSize = 3;
    } else if ((mask & 0xFFu) == 0) {
      m_cpixelSize = 3;
      m_cpixelOffset = 1;
    }
  }
  m_bufferSize = 0;
  m_tiles.clear();
  splitIntoTiles(rect, 64, 64, &m_tiles);
  for (const Rect &tile : m_tiles) {
    switch (bpp) {
    case 8: encodeTile<uint8_t>(converted, tile); break;
    case 16: encodeTile<uint16_t>(converted, tile); break;
    default: encodeTile<uint32_t>(converted, tile); break;
    }
    // Handed to zlib while still in the cache; the bytes on the wire do not change.
    if (m_bufferSize >= CHUNK_SIZE) {
      m_deflater.append(reinterpret_cast<const char *>(m_buffer.get()), m_bufferSize);
      m_bufferSize = 0;
    }
  }
  m_deflater.setInput(reinterpret_cast<const char *>(m_buffer.get()), m_bufferSize);
  m_deflater.deflate();
  m_output->writeUInt32(static_cast<uint32_t>(m_deflater.getOutputSize()));
  m_output->writeFully(m_deflater.getOutput(), m_deflater.getOutputSize());
}

template <class PIXEL>
void ZrleEncoder::encodeTile(const FrameBuffer *converted, const Rect &tile)
{
  const int w = tile.getWidth();
  const int h = tile.getHeight();
  const size_t cp = m_cpixelSize;
  m_palette.reset();
  // At most one run per pixel of a 64 x 64 tile; fields are written one by one (a whole
  // record built on the stack first stalls the store buffer on every run).
  if (m_runs.size() < static_cast<size_t>(w) * h) {
    m_runs.resize(static_cast<size_t>(w) * h);
  }
  Run *runs = m_runs.data();
  size_t runCount = 0;
  bool paletteFull = false;
  size_t paletteRunBytes = 0;
  size_t plainRunBytes = 0;
  for (int y = 0; y < h; y++) {
    const PIXEL *row = static_cast<const PIXEL *>(converted->pixelPointer(tile.left, tile.top + y));
    uint64_t starts = PixelAccess::runStarts<PIXEL>(row, w);
    int x = 0;
    if (runCount > 0 && runs[runCount - 1].pixel == row[0]) {
      // The run of the row above goes on.
      x = starts != 0 ? __builtin_ctzll(starts) : w;
      starts &= starts - 1;
      runs[runCount - 1].length += x;
    }
    while (x < w) {
      int end = starts != 0 ? __builtin_ctzll(starts) : w;
      starts &= starts - 1;
      runs[runCount].pixel = row[x];
      runs[runCount].length = end - x;
      runCount++;
      x = end;
    }
  }
  const Run *runsEnd = runs + runCount;
  for (const Run *r = runs; r != runsEnd && !paletteFull; ++r) {
    paletteFull = m_palette.add(r->pixel, r->length) < 0;
  }
  // No subencoding chosen below takes more than the raw form.
  size_t rawSize = 1 + static_cast<size_t>(w) * h * cp;
  // Without a palette only raw and plain RLE apply, and every run takes a compact pixel and
  // at least one length byte: with that many runs raw wins (it goes first on equal sizes),
  // and the run lengths need not be summed.
  if (!paletteFull || 1 + runCount * (cp + 1) < rawSize) {
    for (const Run *r = runs; r != runsEnd; ++r) {
      size_t lengthBytes = runLengthBytes(r->length);
      plainRunBytes += cp + lengthBytes;
      paletteRunBytes += 1 + (r->length > 1 ? lengthBytes : 0);
    }
  } else {
    plainRunBytes = rawSize;
  }
  const int colours = paletteFull ? 0 : m_palette.size();
  if (colours > 1) {
    m_palette.sortByCount();
  }
  reserve(rawSize + 1 + cp);
  uint8_t *out = m_buffer.get() + m_bufferSize;
  if (colours == 1) {
    *out++ = 1;
    out = putCpixel<PIXEL>(out, static_cast<PIXEL>(runs[0].pixel));
    m_bufferSize = out - m_buffer.get();
    return;
  }
  size_t packedSize = NOT_APPLICABLE;
  int bits = 0;
  if (colours >= 2 && colours <= 16) {
    bits = colours == 2 ? 1 : (colours <= 4 ? 2 : 4);
    size_t rowBytes = (static_cast<size_t>(w) * bits + 7) / 8;
    packedSize = 1 + colours * cp + h * rowBytes;
  }
  size_t plainSize = 1 + plainRunBytes;
  size_t paletteRleSize = NOT_APPLICABLE;
  if (colours >= 17 && colours <= 127) {
    paletteRleSize = 1 + colours * cp + paletteRunBytes;
  }
  size_t best = std::min(std::min(rawSize, packedSize), std::min(plainSize, paletteRleSize));
  if (best == rawSize) {
    *out++ = 0;
    for (int y = 0; y < h; y++) {
      const PIXEL *row =
        static_cast<const PIXEL *>(converted->pixelPointer(tile.left, tile.top + y));
      if (cp == sizeof(PIXEL)) {
        memcpy(out, row, static_cast<size_t>(w) * cp);
        out += static_cast<size_t>(w) * cp;
      } else {
        int x = 0;
        if constexpr (sizeof(PIXEL) == 4) {
          const unsigned shift = 8 * m_cpixelOffset;
          for (; x + 4 <= w; x += 4) {
            uint32_t v[4] = {row[x] >> shift, row[x + 1] >> shift, row[x + 2] >> shift,
                             row[x + 3] >> shift};
            out = putFourCpixels3(out, v);
          }
        }
        for (; x < w; x++) {
          out = putCpixel<PIXEL>(out, row[x]);
        }
      }
    }
  } else if (best == packedSize) {
    *out++ = static_cast<uint8_t>(colours);
    for (int i = 0; i < colours; i++) {
      out = putCpixel<PIXEL>(out, static_cast<PIXEL>(m_palette.colour(i)));
    }
    // The index of every pixel, one palette lookup per run, then packed row by row (each row
    // starts on a new byte).
    // Filled eight at a time: up to seven bytes past a run are written, and overwritten by
    // the next run or left in the slack at the end.
    uint8_t indices[64 * 64 + 8];
    uint8_t *next = indices;
    for (const Run *r = runs; r != runsEnd; ++r) {
      uint64_t eight = 0x0101010101010101ull * static_cast<uint8_t>(m_palette.indexOf(r->pixel));
      for (int i = 0; i < r->length; i += 8) {
        memcpy(next + i, &eight, 8);
      }
      next += r->length;
    }
    for (int y = 0; y < h; y++) {
      const uint8_t *rowIndices = indices + static_cast<size_t>(y) * w;
      switch (bits) {
      case 1: out = packRow<1>(out, rowIndices, w); break;
      case 2: out = packRow<2>(out, rowIndices, w); break;
      default: out = packRow<4>(out, rowIndices, w); break;
      }
    }
  } else if (best == plainSize) {
    *out++ = 128;
    for (const Run *r = runs; r != runsEnd; ++r) {
      out = putCpixel<PIXEL>(out, static_cast<PIXEL>(r->pixel));
      out = putRunLength(out, r->length);
    }
  } else {
    *out++ = static_cast<uint8_t>(128 + colours);
    for (int i = 0; i < colours; i++) {
      out = putCpixel<PIXEL>(out, static_cast<PIXEL>(m_palette.colour(i)));
    }
    for (const Run *r = runs; r != runsEnd; ++r) {
      uint8_t index = static_cast<uint8_t>(m_palette.indexOf(r->pixel));
      if (r->length == 1) {
        *out++ = index;
      } else {
        *out++ = static_cast<uint8_t>(index + 128);
        out = putRunLength(out, r->length);
      }
    }
  }
  m_bufferSize = out - m_buffer.get();
}
