#ifndef RFB_COMMON_IMAGECACHNODE_H
#define RFB_COMMON_IMAGECACHNODE_H

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/ImageFingerprint.h"
#include "rfb/common/PixelFormat.h"
#include "rfb/common/Rect.h"

#include <cstdint>
#include <vector>

// One cached image: a rectangle's pixels (rows without padding), their pixel format, its
// fingerprint (the viewer's nodes carry only the size) and the hit and age counters that the
// server's replacement rule uses.
class ImageCachNode
{
public:
  // The viewer's node: size only, zero hash. The rectangle must lie inside the frame buffer.
  ImageCachNode(const Rect *rect, const FrameBuffer *frameBuffer);
  // The server's node.
  ImageCachNode(const Rect *rect, const FrameBuffer *frameBuffer,
                const ImageFingerprint &fingerprint);
  virtual ~ImageCachNode();

  const std::vector<uint8_t> &getPixels() const { return m_pixels; }
  void setPixels(std::vector<uint8_t> pixels) { m_pixels.swap(pixels); }
  const PixelFormat &getPixelFormat() const { return m_pixelFormat; }
  void setPixelFormat(const PixelFormat &pf) { m_pixelFormat = pf; }
  const ImageFingerprint &getFingerprint() const { return m_fingerprint; }
  void setFingerprint(const ImageFingerprint &fp) { m_fingerprint = fp; }
  size_t getImageSize() const;

  // Both counters stop at the largest 32-bit value.
  void incrementHits();
  void incrementAge();
  uint32_t getHits() const { return m_hits; }
  uint32_t getAge() const { return m_age; }
  void setHits(uint32_t hits) { m_hits = hits; }
  void setAge(uint32_t age) { m_age = age; }
  // age - 3 x hits, 0 when below 1; computed without overflow.
  int32_t getEvictionScore() const;

  // Same fingerprint and same pixels as the rectangle of the frame buffer.
  bool matches(const Rect *rect, const FrameBuffer *frameBuffer,
               const ImageFingerprint &fingerprint) const;
  bool matches(const Rect *rect, const FrameBuffer *frameBuffer) const;
  bool isEqualTo(const ImageCachNode *other) const;

  // Copies the image into the rectangle; false (nothing copied) for another pixel format, for
  // another size, or when the rectangle does not lie inside the frame buffer.
  bool copyToFrameBuffer(const Rect *rect, FrameBuffer *frameBuffer) const;

private:
  void copyFrom(const Rect *rect, const FrameBuffer *frameBuffer);
  size_t rowBytes() const;

  ImageFingerprint m_fingerprint;
  std::vector<uint8_t> m_pixels;
  PixelFormat m_pixelFormat;
  uint32_t m_hits;
  uint32_t m_age;
};

#endif
