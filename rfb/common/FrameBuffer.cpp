/*
 * Keeps one image in a single packed block that it owns, and fills, copies, moves and compares
 * rectangles of it. m_dimension and m_format describe the block, while m_capacity remembers how
 * many bytes it was allocated or installed with. The reallocating setters store the new properties
 * and call resizeBuffer(), which drops the old pixels; the setters that keep memory go through
 * setPropertiesWithoutResize(). Copies, moves and comparisons take their bounds from clipCopy(),
 * so an image without memory gives them no rows to work on. Nothing here locks.
 */
#include "rfb/common/FrameBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

bool supportedBits(int bitsPerPixel)
{
  return bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32;
}

// A component value moved to its place; shifts past the pixel width contribute nothing.
uint32_t place(uint32_t value, unsigned int shift)
{
  // Shifting a 32-bit value by 32 or more is undefined in C++, hence the test.
  return shift < 32 ? value << shift : 0;
}

// Writes the low `bytes` bytes of the pixel value, least significant first.
void storePixel(uint8_t *dst, uint32_t value, int bytes)
{
  for (int i = 0; i < bytes; i++) {
    // With 2 bytes, 0x00112233 is stored as 33 22 and the upper half is dropped.
    dst[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace

FrameBuffer::FrameBuffer()
  : m_buffer(nullptr),
    m_capacity(0)
{
}

FrameBuffer::~FrameBuffer()
{
  releaseBuffer();
}

size_t FrameBuffer::bufferSizeFor(const Dimension *dimension, const PixelFormat *format)
{
  // Tested before the size, so an unsupported format is refused even for an empty image.
  if (!supportedBits(format->bitsPerPixel)) {
    return SIZE_MAX;
  }
  // A zero or negative side needs no memory: the result is 0, and resizeBuffer() then succeeds
  // without a buffer.
  if (dimension->isEmpty()) {
    return 0;
  }
  // Both sides are positive ints here, below 2^31, and a pixel has at most 4 bytes, so the product
  // stays below 2^64 and cannot wrap before the limit is checked.
  uint64_t size = static_cast<uint64_t>(dimension->width) *
                  static_cast<uint64_t>(dimension->height) * (format->bitsPerPixel / 8);
  return size > MAX_BUFFER_SIZE ? SIZE_MAX : static_cast<size_t>(size);
}

size_t FrameBuffer::getBufferSize() const
{
  size_t size = bufferSizeFor(&m_dimension, &m_format);
  // A refused size reads as 0 here, so that SIZE_MAX is not taken for a real length.
  return size == SIZE_MAX ? 0 : size;
}

size_t FrameBuffer::getBytesPerRow() const
{
  // A negative width cast to size_t would become a huge row length.
  if (m_dimension.width <= 0) {
    return 0;
  }
  return static_cast<size_t>(m_dimension.width) * (m_format.bitsPerPixel / 8);
}

void FrameBuffer::releaseBuffer()
{
  delete[] m_buffer;
  m_buffer = nullptr;
  m_capacity = 0;
}

bool FrameBuffer::resizeBuffer()
{
  // The old block goes before the new one is requested, so the old pixels are lost even when the
  // resize fails.
  releaseBuffer();
  size_t size = bufferSizeFor(&m_dimension, &m_format);
  if (size == SIZE_MAX) {
    // With a 0 x 0 dimension, later operations clip to nothing instead of trusting a size that has
    // no memory behind it.
    m_dimension.clear();
    return false;
  }
  if (size == 0) {
    return true;
  }
  // The nothrow form turns a failed allocation into a false result rather than an exception. The
  // new bytes are not initialised.
  m_buffer = new (std::nothrow) uint8_t[size];
  if (m_buffer == nullptr) {
    m_dimension.clear();
    return false;
  }
  m_capacity = size;
  return true;
}

// Set the dimension and format first, because the capacity is derived from them and not from the
// block itself. The pointer must not be the block already held, which is freed before the new one
// is stored.
void FrameBuffer::setBuffer(void *buffer)
{
  releaseBuffer();
  m_buffer = static_cast<uint8_t *>(buffer);
  m_capacity = m_buffer != nullptr ? getBufferSize() : 0;
}

void *FrameBuffer::pixelPointer(int x, int y)
{
  // Rows follow each other without a gap: at width 10 and 32 bits per pixel, pixel (3, 2) lies at
  // byte (2 * 10 + 3) * 4 = 92.
  return m_buffer + (static_cast<ptrdiff_t>(y) * m_dimension.width + x) * getBytesPerPixel();
}

const void *FrameBuffer::pixelPointer(int x, int y) const
{
  return m_buffer + (static_cast<ptrdiff_t>(y) * m_dimension.width + x) * getBytesPerPixel();
}

bool FrameBuffer::setDimension(const Rect *rect)
{
  Dimension dimension(rect);
  return setDimension(&dimension);
}

// The current pixel format must already be a supported one; otherwise the resize fails and the new
// dimension is cleared again.
bool FrameBuffer::setDimension(const Dimension *dimension)
{
  m_dimension = *dimension;
  return resizeBuffer();
}

bool FrameBuffer::setPixelFormat(const PixelFormat *format)
{
  m_format = *format;
  return resizeBuffer();
}

bool FrameBuffer::setProperties(const Rect *rect, const PixelFormat *format)
{
  Dimension dimension(rect);
  return setProperties(&dimension, format);
}

bool FrameBuffer::setProperties(const Dimension *dimension, const PixelFormat *format)
{
  m_dimension = *dimension;
  m_format = *format;
  return resizeBuffer();
}

void FrameBuffer::setPropertiesWithoutResize(const Dimension *dimension, const PixelFormat *format)
{
  m_dimension = *dimension;
  m_format = *format;
  size_t size = bufferSizeFor(&m_dimension, &m_format);
  // The comparison uses the capacity, not the previous size. A block of 40000 bytes made for 100 x
  // 100 at 32 bits survives a change to 50 x 50 and a later return to 100 x 100. Unlike a failed
  // resizeBuffer(), a release here leaves the new dimension in place.
  if (size == SIZE_MAX || size > m_capacity) {
    releaseBuffer();
  }
}

void FrameBuffer::setSizeKeepBuffer(const Rect *rect)
{
  Dimension dimension(rect);
  setPropertiesWithoutResize(&dimension, &m_format);
}

void FrameBuffer::setFormatKeepBuffer(const PixelFormat *format)
{
  setPropertiesWithoutResize(&m_dimension, format);
}

bool FrameBuffer::assignProperties(const FrameBuffer *source)
{
  return setProperties(&source->m_dimension, &source->m_format);
}

bool FrameBuffer::clone(const FrameBuffer *source)
{
  if (!assignProperties(source)) {
    return false;
  }
  size_t size = getBufferSize();
  // A source without memory still gives true; this buffer then has the right properties but
  // undefined pixels.
  if (size != 0 && source->m_buffer != nullptr) {
    memcpy(m_buffer, source->m_buffer, size);
  }
  return true;
}

bool FrameBuffer::isEqualTo(const FrameBuffer *other) const
{
  return m_dimension.isEqualTo(&other->m_dimension) && m_format.isEqualTo(&other->m_format);
}

void FrameBuffer::setColor(uint8_t red, uint8_t green, uint8_t blue)
{
  // Multiplying before dividing keeps the precision: 128 with a maximum of 31 gives 3968 / 255 =
  // 15, while dividing first would give 0.
  uint32_t pixel = place(red * m_format.redMax / 255, m_format.redShift) |
                   place(green * m_format.greenMax / 255, m_format.greenShift) |
                   place(blue * m_format.blueMax / 255, m_format.blueShift);
  Rect all = m_dimension.getRect();
  fillRect(&all, pixel);
}

void FrameBuffer::fillRect(const Rect *dstRect, uint32_t color)
{
  if (m_buffer == nullptr) {
    return;
  }
  Rect all = m_dimension.getRect();
  Rect rect = dstRect->intersection(&all);
  if (rect.isEmpty()) {
    return;
  }
  int bytes = getBytesPerPixel();
  uint8_t *first = static_cast<uint8_t *>(pixelPointer(rect.left, rect.top));
  // Only the top row is built pixel by pixel; the rows below are copied from it.
  for (int x = 0; x < rect.getWidth(); x++) {
    storePixel(first + static_cast<size_t>(x) * bytes, color, bytes);
  }
  size_t rowBytes = static_cast<size_t>(rect.getWidth()) * bytes;
  for (int y = rect.top + 1; y < rect.bottom; y++) {
    memcpy(pixelPointer(rect.left, y), first, rowBytes);
  }
}

Rect FrameBuffer::clipCopy(const Rect *dstRect, const Dimension &srcDim, int srcX, int srcY,
                           int *fromX, int *fromY) const
{
  if (m_buffer == nullptr) {
    return Rect();
  }
  Rect all = m_dimension.getRect();
  Rect dst = dstRect->intersection(&all);
  if (dst.isEmpty() || srcDim.isEmpty()) {
    return Rect();
  }
  // Whatever clipping cut from the destination's left or top is skipped in the source too. With
  // dstRect->left = -2 and srcX = 0, dst.left is 0 and sx becomes 2. The 64-bit sums keep extreme
  // coordinates from overflowing.
  int64_t sx = static_cast<int64_t>(srcX) + dst.left - dstRect->left;
  int64_t sy = static_cast<int64_t>(srcY) + dst.top - dstRect->top;
  int64_t left = std::max<int64_t>(sx, 0);
  int64_t top = std::max<int64_t>(sy, 0);
  int64_t right = std::min<int64_t>(sx + dst.getWidth(), srcDim.width);
  int64_t bottom = std::min<int64_t>(sy + dst.getHeight(), srcDim.height);
  if (right <= left || bottom <= top) {
    return Rect();
  }
  // A source origin before 0 moves the destination instead: sx = -3 gives left = 0, so a
  // destination starting at column 10 now starts at 13 and is three columns narrower.
  int dstLeft = static_cast<int>(dst.left + (left - sx));
  int dstTop = static_cast<int>(dst.top + (top - sy));
  *fromX = static_cast<int>(left);
  *fromY = static_cast<int>(top);
  return Rect(dstLeft, dstTop, dstLeft + static_cast<int>(right - left),
              dstTop + static_cast<int>(bottom - top));
}

bool FrameBuffer::copyFrom(const FrameBuffer *source, int srcX, int srcY)
{
  Rect all = m_dimension.getRect();
  return copyFrom(&all, source, srcX, srcY);
}

bool FrameBuffer::copyFrom(const Rect *dstRect, const FrameBuffer *source, int srcX, int srcY)
{
  if (!m_format.isEqualTo(&source->m_format)) {
    return false;
  }
  // True means that the formats agree, not that pixels were copied; a source without memory or a
  // fully clipped rectangle copies nothing.
  if (source->m_buffer == nullptr) {
    return true;
  }
  int fromX = 0;
  int fromY = 0;
  Rect dst = clipCopy(dstRect, source->m_dimension, srcX, srcY, &fromX, &fromY);
  size_t rowBytes = static_cast<size_t>(dst.getWidth()) * getBytesPerPixel();
  for (int y = 0; y < dst.getHeight(); y++) {
    memmove(pixelPointer(dst.left, dst.top + y), source->pixelPointer(fromX, fromY + y), rowBytes);
  }
  return true;
}

bool FrameBuffer::overlay(const Rect *dstRect, const FrameBuffer *source, int srcX, int srcY,
                          const uint8_t *mask)
{
  int bytes = getBytesPerPixel();
  if (!m_format.isEqualTo(&source->m_format) || (bytes != 1 && bytes != 2 && bytes != 4)) {
    return false;
  }
  if (source->m_buffer == nullptr || mask == nullptr) {
    return true;
  }
  int fromX = 0;
  int fromY = 0;
  Rect dst = clipCopy(dstRect, source->m_dimension, srcX, srcY, &fromX, &fromY);
  // Mask rows are padded to whole bytes: a source 10 pixels wide takes (10 + 7) / 8 = 2 bytes per
  // row.
  size_t maskRow = (static_cast<size_t>(source->m_dimension.width) + 7) / 8;
  for (int y = 0; y < dst.getHeight(); y++) {
    const uint8_t *maskLine = mask + static_cast<size_t>(fromY + y) * maskRow;
    uint8_t *out = static_cast<uint8_t *>(pixelPointer(dst.left, dst.top + y));
    const uint8_t *in = static_cast<const uint8_t *>(source->pixelPointer(fromX, fromY + y));
    for (int x = 0; x < dst.getWidth(); x++) {
      // The mask is indexed by source column, so clipping on the left does not shift it. Column 9
      // tests bit 0x40 of the row's second byte.
      int sx = fromX + x;
      if (maskLine[sx / 8] & (0x80 >> (sx % 8))) {
        memcpy(out + static_cast<size_t>(x) * bytes, in + static_cast<size_t>(x) * bytes, bytes);
      }
    }
  }
  return true;
}

void FrameBuffer::move(const Rect *dstRect, int srcX, int srcY)
{
  int fromX = 0;
  int fromY = 0;
  Rect dst = clipCopy(dstRect, m_dimension, srcX, srcY, &fromX, &fromY);
  size_t rowBytes = static_cast<size_t>(dst.getWidth()) * getBytesPerPixel();
  int height = dst.getHeight();
  // Rows must be read before they are overwritten. Moving up works from the top down, and moving
  // down works from the bottom up: three rows moved from 0 to 1 copy 2 to 3, then 1 to 2, then 0
  // to 1. Overlap within a row is handled by memmove.
  if (dst.top < fromY) {
    for (int y = 0; y < height; y++) {
      memmove(pixelPointer(dst.left, dst.top + y), pixelPointer(fromX, fromY + y), rowBytes);
    }
  } else {
    for (int y = height - 1; y >= 0; y--) {
      memmove(pixelPointer(dst.left, dst.top + y), pixelPointer(fromX, fromY + y), rowBytes);
    }
  }
}

bool FrameBuffer::compareRegionWith(const Rect *rect, const FrameBuffer *other, int x,
                                    int y) const
{
  if (!m_format.isEqualTo(&other->m_format)) {
    return false;
  }
  if (other->m_buffer == nullptr) {
    return true;
  }
  int fromX = 0;
  int fromY = 0;
  // Only the part present in both images is compared, so a rectangle clipped away entirely counts
  // as equal.
  Rect area = clipCopy(rect, other->m_dimension, x, y, &fromX, &fromY);
  size_t rowBytes = static_cast<size_t>(area.getWidth()) * getBytesPerPixel();
  for (int row = 0; row < area.getHeight(); row++) {
    if (memcmp(pixelPointer(area.left, area.top + row), other->pixelPointer(fromX, fromY + row),
               rowBytes) != 0) {
      return false;
    }
  }
  return true;
}
