/*
 * Holds a private copy of one rectangle's pixels, packed row after row, with its pixel format and
 * its size inside m_fingerprint. copyFrom() fills it at construction; matches() compares it with a
 * frame buffer area and copyToFrameBuffer() writes it back. The hit and age counters are changed
 * from outside and only feed getEvictionScore().
 */
#include "rfb/common/ImageCachNode.h"

#include <cstring>
#include <limits>

static bool insideFrameBuffer(const Rect *rect, const FrameBuffer *fb)
{
  Dimension dim = fb->getDimension();
  // Right and bottom are exclusive: in a 640 pixel wide buffer a right edge of 640 passes and 641
  // fails. Empty rectangles pass, inverted ones do not.
  return rect->left >= 0 && rect->top >= 0 && rect->left <= rect->right &&
         rect->top <= rect->bottom && rect->right <= dim.width && rect->bottom <= dim.height;
}

ImageCachNode::ImageCachNode(const Rect *rect, const FrameBuffer *frameBuffer)
  : m_hits(0), m_age(0)
{
  copyFrom(rect, frameBuffer);
}

ImageCachNode::ImageCachNode(const Rect *rect, const FrameBuffer *frameBuffer,
                             const ImageFingerprint &fingerprint)
  : m_hits(0), m_age(0)
{
  copyFrom(rect, frameBuffer);
  m_fingerprint = fingerprint;
  m_fingerprint.width = static_cast<uint16_t>(rect->getWidth());
  m_fingerprint.height = static_cast<uint16_t>(rect->getHeight());
}

ImageCachNode::~ImageCachNode()
{
}

void ImageCachNode::copyFrom(const Rect *rect, const FrameBuffer *fb)
{
  m_pixelFormat = fb->getPixelFormat();
  Rect area = *rect;
  if (!insideFrameBuffer(&area, fb)) {
    // A rectangle outside the buffer is stored as an empty image, so no foreign memory is read.
    area = Rect();
  }
  m_fingerprint.width = static_cast<uint16_t>(area.getWidth());
  m_fingerprint.height = static_cast<uint16_t>(area.getHeight());
  // rowBytes() reads the format and the width, so both must be set by now.
  size_t row = rowBytes();
  m_pixels.resize(row * m_fingerprint.height);
  FrameBuffer *source = const_cast<FrameBuffer *>(fb);
  // The row test skips images without bytes, for which data() may be null.
  for (int y = 0; y < area.getHeight() && row != 0; y++) {
    memcpy(m_pixels.data() + y * row, source->pixelPointer(area.left, area.top + y), row);
  }
}

size_t ImageCachNode::rowBytes() const
{
  return static_cast<size_t>(m_fingerprint.width) * (m_pixelFormat.bitsPerPixel / 8);
}

size_t ImageCachNode::getImageSize() const
{
  return static_cast<size_t>(m_fingerprint.width) * m_fingerprint.height *
         m_pixelFormat.bitsPerPixel / 8;
}

void ImageCachNode::incrementHits()
{
  // Stops at the maximum; wrapping to 0 would make the most used image look unused.
  if (m_hits != std::numeric_limits<uint32_t>::max()) {
    m_hits++;
  }
}

void ImageCachNode::incrementAge()
{
  // Stops at the maximum as well, since a wrap would make the oldest image look fresh.
  if (m_age != std::numeric_limits<uint32_t>::max()) {
    m_age++;
  }
}

int32_t ImageCachNode::getEvictionScore() const
{
  // Each hit offsets three steps of age: age 10 with 2 hits scores 4, while age 5 with 2 hits
  // gives -1 and scores 0. Signed 64-bit arithmetic lets the difference go below zero instead of
  // wrapping.
  int64_t score = static_cast<int64_t>(m_age) - 3 * static_cast<int64_t>(m_hits);
  if (score < 1) {
    return 0;
  }
  // An age near the 32-bit unsigned maximum does not fit the signed result, so it is capped.
  if (score > std::numeric_limits<int32_t>::max()) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(score);
}

bool ImageCachNode::matches(const Rect *rect, const FrameBuffer *fb,
                            const ImageFingerprint &fingerprint) const
{
  // The fingerprint comes first because it rejects most candidates without touching pixels. The
  // bounds and size tests must precede the row loop, which reads the node's full size from the
  // frame buffer.
  if (!m_fingerprint.isEqualTo(fingerprint) || !insideFrameBuffer(rect, fb) ||
      rect->getWidth() != m_fingerprint.width || rect->getHeight() != m_fingerprint.height) {
    return false;
  }
  PixelFormat pf = fb->getPixelFormat();
  if (!pf.isEqualTo(&m_pixelFormat)) {
    return false;
  }
  size_t row = rowBytes();
  FrameBuffer *source = const_cast<FrameBuffer *>(fb);
  for (int y = 0; y < m_fingerprint.height; y++) {
    // Different images can share a fingerprint, so the bytes decide.
    if (memcmp(m_pixels.data() + y * row, source->pixelPointer(rect->left, rect->top + y),
               row) != 0) {
      return false;
    }
  }
  return true;
}

bool ImageCachNode::matches(const Rect *rect, const FrameBuffer *fb) const
{
  return matches(rect, fb, ImageFingerprint::compute(rect, fb));
}

bool ImageCachNode::isEqualTo(const ImageCachNode *other) const
{
  // Hits and age do not take part in the comparison.
  return m_fingerprint.isEqualTo(other->m_fingerprint) && m_pixels == other->m_pixels;
}

bool ImageCachNode::copyToFrameBuffer(const Rect *rect, FrameBuffer *fb) const
{
  PixelFormat pf = fb->getPixelFormat();
  // All tests come before the first write, so a false result leaves the frame buffer untouched.
  // There is no clipping or conversion: the rectangle must have exactly the stored size.
  if (!pf.isEqualTo(&m_pixelFormat) || rect->getWidth() != m_fingerprint.width ||
      rect->getHeight() != m_fingerprint.height || !insideFrameBuffer(rect, fb)) {
    return false;
  }
  size_t row = rowBytes();
  for (int y = 0; y < m_fingerprint.height && row != 0; y++) {
    memcpy(fb->pixelPointer(rect->left, rect->top + y), m_pixels.data() + y * row, row);
  }
  return true;
}
