/*
 * Keeps a cursor's pixels, mask and hot spot in step. The mask gets its size from setProperties or
 * clone, so one of them must come before the mask setters, which do nothing while the mask is
 * empty. When either fails, resetToEmpty leaves no half-changed cursor behind.
 */
#include "rfb/common/CursorShape.h"

#include <algorithm>
#include <cstring>

CursorShape::CursorShape()
{
}

CursorShape::~CursorShape()
{
}

size_t CursorShape::maskSizeFor(int width, int height)
{
  if (width <= 0 || height <= 0) {
    return 0;
  }
  // Each row is rounded up to whole bytes: 17 x 2 pixels take (17 + 7) / 8 = 3 bytes a row, 6 in
  // all.
  return (static_cast<size_t>(width) + 7) / 8 * static_cast<size_t>(height);
}

size_t CursorShape::getMaskSize() const
{
  Dimension dimension = getDimension();
  return maskSizeFor(dimension.width, dimension.height);
}

bool CursorShape::setProperties(const Dimension *dimension, const PixelFormat *format)
{
  // The sides are checked first, so an oversized image is refused before m_pixels is asked to take
  // it.
  if (dimension->width > MAX_CURSOR_SIDE || dimension->height > MAX_CURSOR_SIDE ||
      !m_pixels.setProperties(dimension, format)) {
    resetToEmpty();
    return false;
  }
  // With all bits clear, every pixel is transparent until a mask is set.
  m_mask.assign(getMaskSize(), 0);
  return true;
}

void CursorShape::resetToEmpty()
{
  Dimension empty;
  m_pixels.setDimension(&empty);
  m_mask.clear();
  m_hotSpot.clear();
}

bool CursorShape::clone(const CursorShape *other)
{
  m_hotSpot = other->m_hotSpot;
  if (!m_pixels.clone(&other->m_pixels)) {
    resetToEmpty();
    return false;
  }
  m_mask = other->m_mask;
  return true;
}

void CursorShape::setMask(const uint8_t *mask)
{
  if (mask != nullptr && !m_mask.empty()) {
    memcpy(m_mask.data(), mask, m_mask.size());
  }
}

void CursorShape::assignMaskFromWindows(const uint8_t *mask)
{
  Dimension dimension = getDimension();
  if (mask == nullptr || m_mask.empty()) {
    return;
  }
  size_t row = (static_cast<size_t>(dimension.width) + 7) / 8;
  // At width 17 a source row has 4 bytes and a row here 3, so rows are copied one by one and the
  // padding is dropped.
  size_t paddedRow = (static_cast<size_t>(dimension.width) + 15) / 16 * 2;
  for (int y = 0; y < dimension.height; y++) {
    memcpy(m_mask.data() + y * row, mask + y * paddedRow, row);
  }
}
