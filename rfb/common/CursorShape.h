#ifndef RFB_COMMON_CURSORSHAPE_H
#define RFB_COMMON_CURSORSHAPE_H

#include "rfb/common/Dimension.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/PixelFormat.h"
#include "rfb/common/Point.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A cursor image with its mask and hot spot. The mask has one bit per pixel, most significant
// first, rows of (width + 7) / 8 bytes; a set bit marks an opaque pixel. Cursors come from
// peers, so a side longer than MAX_CURSOR_SIDE is refused.
class CursorShape
{
public:
  static const int MAX_CURSOR_SIDE = 1024;

  CursorShape();
  virtual ~CursorShape();

  // Sets both on the image (memory reallocated) and resizes the mask; false when either
  // fails, leaving an empty cursor.
  bool setProperties(const Dimension *dimension, const PixelFormat *format);
  // Image 0 x 0, empty mask, hot spot (0, 0).
  void resetToEmpty();
  bool clone(const CursorShape *other);

  Dimension getDimension() const { return m_pixels.getDimension(); }
  PixelFormat getPixelFormat() const { return m_pixels.getPixelFormat(); }
  FrameBuffer *getPixels() { return &m_pixels; }
  const FrameBuffer *getPixels() const { return &m_pixels; }

  // (width + 7) / 8 * height.
  size_t getMaskSize() const;
  static size_t maskSizeFor(int width, int height);
  const uint8_t *getMask() const { return m_mask.empty() ? nullptr : m_mask.data(); }
  // Copies getMaskSize() bytes.
  void setMask(const uint8_t *mask);
  // Copies a mask whose rows are padded to 16 bits ((width + 15) / 16 * 2 bytes a row).
  void assignMaskFromWindows(const uint8_t *mask);

  void setHotSpot(int x, int y) { m_hotSpot.setPoint(x, y); }
  Point getHotSpot() const { return m_hotSpot; }

private:
  CursorShape(const CursorShape &) = delete;
  CursorShape &operator=(const CursorShape &) = delete;

  FrameBuffer m_pixels;
  std::vector<uint8_t> m_mask;
  Point m_hotSpot;
};

#endif
