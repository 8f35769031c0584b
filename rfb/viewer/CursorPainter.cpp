/*
 * Draws the cursor straight into the frame buffer and later removes it by putting back the pixels
 * it covered. showCursor() saves the background in m_cursorOverlay and then paints; hideCursor()
 * copies it back. Each show needs a hide before the next show or a new image, since both the saved
 * pixels and the hot spot are replaced. m_lock guards the painter's own state.
 */
#include "rfb/viewer/CursorPainter.h"

#include "rfb/common/AutoLock.h"

#include <cstring>

CursorPainter::CursorPainter(FrameBuffer *fb, LogWriter *logWriter)
  : m_logWriter(logWriter), m_fb(fb), m_isExist(false), m_pointerPosKnown(false)
{
}

CursorPainter::~CursorPainter()
{
}

void CursorPainter::setCursorImage(const Point &hotSpot, uint16_t width, uint16_t height,
                                   const std::vector<uint8_t> &pixels,
                                   const std::vector<uint8_t> &mask)
{
  AutoLock al(&m_lock);
  m_logWriter->detail(L"Cursor hot-spot is (%d, %d)", hotSpot.x, hotSpot.y);
  m_logWriter->detail(L"Cursor size is (%d, %d)", width, height);
  m_hotSpot = hotSpot;
  Dimension dim(width, height);
  PixelFormat pf = m_fb->getPixelFormat();
  // Image and overlay both take the frame buffer's pixel format, so pixels are copied between them
  // without conversion.
  m_cursor.setProperties(&dim, &pf);
  m_cursorOverlay.setProperties(&dim, &pf);
  size_t imageSize = static_cast<size_t>(width) * height * (pf.bitsPerPixel / 8);
  if (imageSize == 0) {
    return;
  }
  m_logWriter->debug(L"Set image of cursor...");
  FrameBuffer *image = m_cursor.getPixels();
  // The copy length comes from the image buffer, so a shorter vector is skipped rather than read
  // past its end.
  if (image->getBuffer() != nullptr && pixels.size() >= image->getBufferSize()) {
    memcpy(image->getBuffer(), pixels.data(), image->getBufferSize());
  }
  m_logWriter->debug(L"Set bitmask of cursor...");
  if (mask.size() >= static_cast<size_t>(m_cursor.getMaskSize())) {
    m_cursor.setMask(mask.data());
  }
}

void CursorPainter::moveCursor(const Point &position)
{
  AutoLock al(&m_lock);
  m_pointerPosition = position;
  m_pointerPosKnown = true;
}

Rect CursorPainter::getCursorRect()
{
  AutoLock al(&m_lock);
  Dimension dim = m_cursor.getDimension();
  // With the pointer at (100, 50), hot spot (3, 4) and a 16 x 16 cursor this gives (97, 46, 113,
  // 62). Near the left or top edge the coordinates can be negative.
  return Rect(m_pointerPosition.x - m_hotSpot.x, m_pointerPosition.y - m_hotSpot.y,
              m_pointerPosition.x - m_hotSpot.x + dim.width,
              m_pointerPosition.y - m_hotSpot.y + dim.height);
}

Rect CursorPainter::showCursor()
{
  AutoLock al(&m_lock);
  // Remembers where the cursor is painted, because moveCursor() may change m_pointerPosition
  // before hideCursor() has to find this place again.
  m_lastPosition = m_pointerPosition;
  if (m_isExist) {
    m_logWriter->error(L"Error in CursorPainter: painting double copy of cursor.");
  }
  Dimension dim = m_cursor.getDimension();
  if (!m_pointerPosKnown || dim.isEmpty()) {
    return Rect();
  }
  m_logWriter->debug(L"Painting cursor...");
  Rect rect(m_lastPosition.x - m_hotSpot.x, m_lastPosition.y - m_hotSpot.y,
            m_lastPosition.x - m_hotSpot.x + dim.width,
            m_lastPosition.y - m_hotSpot.y + dim.height);
  Rect overlayRect = dim.getRect();
  // The background must be saved before painting, or the overlay would hold the cursor itself and
  // hiding would not erase it.
  m_cursorOverlay.copyFrom(&overlayRect, m_fb, rect.left, rect.top);
  const uint8_t *mask = m_cursor.getMaskSize() > 0 ? m_cursor.getMask() : nullptr;
  if (mask != nullptr) {
    m_fb->overlay(&rect, m_cursor.getPixels(), 0, 0, mask);
  } else {
    m_fb->copyFrom(&rect, m_cursor.getPixels(), 0, 0);
  }
  m_isExist = true;
  return rect;
}

Rect CursorPainter::hideCursor()
{
  AutoLock al(&m_lock);
  if (!m_isExist) {
    return Rect();
  }
  // Clearing the flag makes a second hide return an empty rectangle instead of copying old pixels
  // over newer content.
  m_isExist = false;
  Dimension dim = m_cursorOverlay.getDimension();
  Rect rect(m_lastPosition.x - m_hotSpot.x, m_lastPosition.y - m_hotSpot.y,
            m_lastPosition.x - m_hotSpot.x + dim.width,
            m_lastPosition.y - m_hotSpot.y + dim.height);
  m_logWriter->info(L"Cursor rect: (%d, %d), (%d, %d)", rect.left, rect.top, rect.right,
                    rect.bottom);
  if (!rect.isEmpty()) {
    m_logWriter->debug(L"Erasing cursor...");
    m_fb->copyFrom(&rect, &m_cursorOverlay, 0, 0);
  }
  return rect;
}
