/*
 * Converts pixels by table lookup. setPixelFormats must come first: it picks the mode and fills
 * either one table of 65536 whole pixels for 16-bit sources or one table per colour component for
 * 32-bit sources. Both convert methods then rely on that mode, and the one that returns a buffer
 * uses the other to fill it. With equal or unsupported formats, pixels are copied or the source is
 * handed back as it is.
 */
#include "rfb/common/PixelConverter.h"

#include <cstring>

namespace {

// Shifting a 32-bit value by 32 or more is undefined in C++, so such a shift gives 0 here and in
// field().
uint32_t place(uint32_t value, unsigned int shift)
{
  return shift < 32 ? value << shift : 0;
}

uint32_t field(uint32_t pixel, unsigned int shift, uint32_t max)
{
  return shift < 32 ? (pixel >> shift) & max : 0;
}

// Reverses the low `bytes` bytes of the value.
uint32_t swapBytes(uint32_t value, int bytes)
{
  // With two bytes, 0x1234 gives 0x34 after the first round and 0x3412 after the second.
  uint32_t out = 0;
  for (int i = 0; i < bytes; i++) {
    out = (out << 8) | ((value >> (8 * i)) & 0xFF);
  }
  return out;
}

}  // namespace

PixelConverter::PixelConverter()
  : m_mode(NO_CONVERSION),
    m_formatsSet(false)
{
}

PixelConverter::~PixelConverter()
{
}

void PixelConverter::setPixelFormats(const PixelFormat *destination, const PixelFormat *source)
{
  if (m_formatsSet && m_dstFormat.isEqualTo(destination) && m_srcFormat.isEqualTo(source)) {
    return;
  }
  // Dropped because it was made for the old destination format; the next convert() that needs a
  // buffer makes a new one.
  m_converted.reset();
  m_dstFormat = *destination;
  m_srcFormat = *source;
  m_formatsSet = true;
  int dstBits = m_dstFormat.bitsPerPixel;
  bool dstSupported = dstBits == 8 || dstBits == 16 || dstBits == 32;
  if (m_dstFormat.isEqualTo(&m_srcFormat) || !dstSupported) {
    m_mode = NO_CONVERSION;
  } else if (m_srcFormat.bitsPerPixel == 16) {
    m_mode = CONVERT_FROM_16;
    fill16BitTable();
  } else if (m_srcFormat.bitsPerPixel == 32) {
    m_mode = CONVERT_FROM_32;
    fillComponentTables();
  } else {
    m_mode = NO_CONVERSION;
  }
}

void PixelConverter::fill16BitTable()
{
  const PixelFormat &s = m_srcFormat;
  const PixelFormat &d = m_dstFormat;
  // Rounds down: a 5-bit value of 16 scaled from 31 to 255 gives 16 * 255 / 31 = 131.
  auto scale = [](uint32_t v, uint32_t srcMax, uint32_t dstMax) {
    return srcMax == 0 ? 0 : v * dstMax / srcMax;
  };
  bool swap = s.bigEndianFlag != d.bigEndianFlag;
  int dstBytes = d.bitsPerPixel / 8;
  m_table16.resize(65536);
  for (uint32_t v = 0; v < 65536; v++) {
    uint32_t value = place(scale(field(v, s.redShift, s.redMax), s.redMax, d.redMax), d.redShift) |
                     place(scale(field(v, s.greenShift, s.greenMax), s.greenMax, d.greenMax),
                           d.greenShift) |
                     place(scale(field(v, s.blueShift, s.blueMax), s.blueMax, d.blueMax),
                           d.blueShift);
    // The byte order is settled while the table is filled, so a lookup needs no further swap.
    m_table16[v] = swap ? swapBytes(value, dstBytes) : value;
  }
}

void PixelConverter::fillComponentTables()
{
  auto fill = [](std::vector<uint32_t> *table, uint32_t srcMax, uint32_t dstMax, unsigned shift) {
    table->resize(static_cast<size_t>(srcMax) + 1);
    for (uint32_t i = 0; i <= srcMax; i++) {
      // Adding half of srcMax rounds to the nearest: 128 scaled from 255 to 31 gives 4095 / 255 =
      // 16, where plain division would give 15.
      uint32_t value = srcMax == 0 ? 0 : (i * dstMax + srcMax / 2) / srcMax;
      (*table)[i] = place(value, shift);
    }
  };
  fill(&m_redTable, m_srcFormat.redMax, m_dstFormat.redMax, m_dstFormat.redShift);
  fill(&m_greenTable, m_srcFormat.greenMax, m_dstFormat.greenMax, m_dstFormat.greenShift);
  fill(&m_blueTable, m_srcFormat.blueMax, m_dstFormat.blueMax, m_dstFormat.blueShift);
}

uint32_t PixelConverter::convertPixel(uint32_t p) const
{
  if (m_mode == CONVERT_FROM_16) {
    return m_table16[p & 0xFFFF];
  }
  const PixelFormat &s = m_srcFormat;
  // Masking with the maximum keeps each index at or below it, and so inside a table of maximum + 1
  // entries.
  uint32_t value = m_redTable[field(p, s.redShift, s.redMax)] |
                   m_greenTable[field(p, s.greenShift, s.greenMax)] |
                   m_blueTable[field(p, s.blueShift, s.blueMax)];
  if (s.bigEndianFlag != m_dstFormat.bigEndianFlag) {
    value = swapBytes(value, m_dstFormat.bitsPerPixel / 8);
  }
  return value;
}

void PixelConverter::convert(const Rect *rect, FrameBuffer *destination,
                             const FrameBuffer *source) const
{
  if (m_mode == NO_CONVERSION) {
    destination->copyFrom(rect, source, rect->left, rect->top);
    return;
  }
  int srcBytes = m_mode == CONVERT_FROM_16 ? 2 : 4;
  int dstBytes = m_dstFormat.bitsPerPixel / 8;
  // The buffers must be in the formats that the tables were built for.
  if (source->getBytesPerPixel() != srcBytes || destination->getBytesPerPixel() != dstBytes ||
      source->getBuffer() == nullptr || destination->getBuffer() == nullptr) {
    return;
  }
  // Pixels keep their position: the same x and y are read and written, so the rectangle is clipped
  // to both buffers at once.
  Rect srcArea = source->getDimension().getRect();
  Rect dstArea = destination->getDimension().getRect();
  Rect area = rect->intersection(&srcArea).intersection(&dstArea);
  for (int y = area.top; y < area.bottom; y++) {
    const uint8_t *in = static_cast<const uint8_t *>(source->pixelPointer(area.left, y));
    uint8_t *out = static_cast<uint8_t *>(destination->pixelPointer(area.left, y));
    for (int x = area.left; x < area.right; x++, in += srcBytes, out += dstBytes) {
      uint32_t pixel;
      if (srcBytes == 2) {
        uint16_t p16;
        memcpy(&p16, in, 2);
        pixel = p16;
      } else {
        memcpy(&pixel, in, 4);
      }
      uint32_t value = convertPixel(pixel);
      if (dstBytes == 4) {
        memcpy(out, &value, 4);
      } else if (dstBytes == 2) {
        uint16_t v16 = static_cast<uint16_t>(value);
        memcpy(out, &v16, 2);
      } else {
        *out = static_cast<uint8_t>(value);
      }
    }
  }
}

// A converted result is overwritten by the next converting call and deleted when the formats
// change. Only the rectangle is refreshed, so pixels outside it must not be taken as current.
const FrameBuffer *PixelConverter::convert(const Rect *rect, const FrameBuffer *source)
{
  if (m_mode == NO_CONVERSION) {
    return source;
  }
  Dimension dimension = source->getDimension();
  if (!m_converted) {
    m_converted.reset(new FrameBuffer());
    m_converted->setProperties(&dimension, &m_dstFormat);
  } else if (!m_converted->getDimension().isEqualTo(&dimension)) {
    m_converted->setDimension(&dimension);
  }
  convert(rect, m_converted.get(), source);
  return m_converted.get();
}
