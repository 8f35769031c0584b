#ifndef RFB_COMMON_FRAMEBUFFER_H
#define RFB_COMMON_FRAMEBUFFER_H

#include "rfb/common/Dimension.h"
#include "rfb/common/PixelFormat.h"
#include "rfb/common/Rect.h"

#include <cstddef>
#include <cstdint>

// Pixels of one image, rows top to bottom without padding: bytes per row = bitsPerPixel *
// width / 8. Sizes come from peers, so they are computed in 64 bits and bounded: a buffer
// larger than MAX_BUFFER_SIZE, a negative size or a format of other than 8, 16, 24 or 32 bits
// per pixel is refused (the reallocating operations return false and leave a 0 x 0 buffer).
// Every operation clips its rectangles to the buffers, so none reads or writes outside them.
// Operations between buffers of different pixel formats return false and change nothing.
class FrameBuffer
{
public:
  static const size_t MAX_BUFFER_SIZE = static_cast<size_t>(256) << 20;

  FrameBuffer();
  virtual ~FrameBuffer();

  // Takes the other's dimension and format with fresh memory (contents undefined).
  virtual bool assignProperties(const FrameBuffer *source);
  // assignProperties(), then copies all pixels.
  virtual bool clone(const FrameBuffer *source);
  // Scales each component 0..255 to its maximum and fills the whole buffer with the pixel.
  virtual void setColor(uint8_t red, uint8_t green, uint8_t blue);
  // Fills the clipped rectangle with the pixel value (its low bytes, in host order).
  virtual void fillRect(const Rect *dstRect, uint32_t color);
  // Same dimension and same pixel format.
  virtual bool isEqualTo(const FrameBuffer *other) const;
  virtual bool copyFrom(const FrameBuffer *source, int srcX, int srcY);
  // Copies the source area at (srcX, srcY) into the destination rectangle, both clipped.
  virtual bool copyFrom(const Rect *dstRect, const FrameBuffer *source, int srcX, int srcY);
  // Like copyFrom(), but only the source pixels whose mask bit is set; the mask has one bit
  // per source pixel, most significant first, rows of (source width + 7) / 8 bytes, and must
  // cover the whole source. 8, 16 and 32 bits per pixel only.
  virtual bool overlay(const Rect *dstRect, const FrameBuffer *source, int srcX, int srcY,
                       const uint8_t *mask);
  // Copies an area of this buffer from (srcX, srcY) to the rectangle; overlaps are exact.
  virtual void move(const Rect *dstRect, int srcX, int srcY);
  // Whether the clipped rectangle equals the other's area at (x, y) byte for byte.
  virtual bool compareRegionWith(const Rect *rect, const FrameBuffer *other, int x, int y) const;

  virtual bool setDimension(const Rect *rect);
  virtual bool setDimension(const Dimension *dimension);
  // Changes the size or the format but keeps the memory; memory too small for the new
  // properties is released (the buffer then holds none until setBuffer()).
  virtual void setSizeKeepBuffer(const Rect *rect);
  virtual void setFormatKeepBuffer(const PixelFormat *format);
  virtual void setPropertiesWithoutResize(const Dimension *dimension, const PixelFormat *format);

  Dimension getDimension() const { return m_dimension; }
  virtual bool setPixelFormat(const PixelFormat *format);
  PixelFormat getPixelFormat() const { return m_format; }
  virtual bool setProperties(const Rect *rect, const PixelFormat *format);
  virtual bool setProperties(const Dimension *dimension, const PixelFormat *format);

  int getBitsPerPixel() const { return m_format.bitsPerPixel; }
  int getBytesPerPixel() const { return m_format.bitsPerPixel / 8; }

  // Installs memory allocated with new uint8_t[], at least getBufferSize() bytes, which the
  // buffer uses and releases from now on.
  virtual void setBuffer(void *buffer);
  void *getBuffer() { return m_buffer; }
  const void *getBuffer() const { return m_buffer; }
  // Address of pixel (x, y); the caller keeps (x, y) inside the buffer.
  void *pixelPointer(int x, int y);
  const void *pixelPointer(int x, int y) const;
  size_t getBufferSize() const;
  size_t getBytesPerRow() const;

  // The size of a buffer of these properties, or SIZE_MAX when it is not allowed.
  static size_t bufferSizeFor(const Dimension *dimension, const PixelFormat *format);

private:
  FrameBuffer(const FrameBuffer &) = delete;
  FrameBuffer &operator=(const FrameBuffer &) = delete;

  bool resizeBuffer();
  void releaseBuffer();
  // Clips a copy of the source area at (srcX, srcY) to the destination rectangle: the
  // destination and the source buffer. Returns the destination part and the source origin.
  Rect clipCopy(const Rect *dstRect, const Dimension &srcDim, int srcX, int srcY, int *fromX,
                int *fromY) const;

  Dimension m_dimension;
  PixelFormat m_format;
  uint8_t *m_buffer;
  size_t m_capacity;
};

#endif
