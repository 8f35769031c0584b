/*
 * Keeps the visible part of the frame buffer and the centring offsets in step with four inputs:
 * percent, frame-buffer size, window rectangle and scroll position. Every setter ends in showFrom,
 * which works out the source rectangle and, through scaleRect, the offsets; the two mapping
 * methods only read these results. Products are formed in 64 bits and saturated on the way back to
 * int, so large sizes at a high percent do not wrap.
 */
#include "rfb/viewer/ViewScale.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

int toInt(int64_t v)
{
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, INT_MIN), INT_MAX));
}

int toInt16(int64_t v)
{
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, INT16_MIN), INT16_MAX));
}

} // namespace

ViewScale::ViewScale()
  : m_offsetX(0),
    m_offsetY(0),
    m_scrollX(0),
    m_scrollY(0),
    m_fbWidth(1),
    m_fbHeight(1),
    m_percent(100)
{
}

ViewScale::~ViewScale()
{
}

void ViewScale::setScale(int percent)
{
  // Every conversion divides by the percent.
  m_percent = std::max(percent, 1);
  recompute();
}

void ViewScale::setFbDimension(int width, int height)
{
  m_fbWidth = width;
  m_fbHeight = height;
  recompute();
}

void ViewScale::setWindowRect(const Rect *rect)
{
  m_windowRect = *rect;
  recompute();
}

void ViewScale::recompute()
{
  // The stored scroll position is in frame-buffer pixels: it is kept as it is, not read
  // again as window pixels (which would rescale it on every change of scale or size).
  showFrom(m_scrollX, m_scrollY);
}

void ViewScale::setScrollPosition(int x, int y)
{
  showFrom(toInt(int64_t(x) * 100 / m_percent), toInt(int64_t(y) * 100 / m_percent));
}

void ViewScale::showFrom(int fbX, int fbY)
{
  // The window size in frame-buffer pixels, rounded down: 801 window pixels at 200 percent show
  // 400.
  int visibleWidth = toInt(int64_t(m_windowRect.getWidth()) * 100 / m_percent);
  int visibleHeight = toInt(int64_t(m_windowRect.getHeight()) * 100 / m_percent);
  m_scrollX = fbX;
  m_scrollY = fbY;
  m_sourceRect.setRect(m_scrollX, m_scrollY, toInt(int64_t(m_scrollX) + visibleWidth),
                       toInt(int64_t(m_scrollY) + visibleHeight));
  // With a width of 1000, 400 visible and a scroll of 700, right would be 1100, so the rectangle
  // becomes 600 to 1000. m_scrollX stays 700, and a later, narrower window shows from 700 again.
  if (m_sourceRect.right > m_fbWidth) {
    m_sourceRect.right = m_fbWidth;
    m_sourceRect.left = std::max(0, toInt(int64_t(m_fbWidth) - visibleWidth));
  }
  if (m_sourceRect.bottom > m_fbHeight) {
    m_sourceRect.bottom = m_fbHeight;
    m_sourceRect.top = std::max(0, toInt(int64_t(m_fbHeight) - visibleHeight));
  }
  // Called for the offsets alone; the returned rectangle is not needed here.
  scaleRect(&m_sourceRect, true);
}

// Left and top round down, right and bottom round up, so a partly covered window pixel is
// included: 1 to 3 at 150 percent becomes 1 to 5.
Rect ViewScale::scale(const Rect *rect) const
{
  return Rect(toInt(int64_t(rect->left) * m_percent / 100),
              toInt(int64_t(rect->top) * m_percent / 100),
              toInt((100 + int64_t(m_percent) * rect->right - 1) / 100),
              toInt((100 + int64_t(m_percent) * rect->bottom - 1) / 100));
}

Rect ViewScale::scaleRect(const Rect *rect, bool updateOffsets)
{
  Rect scaled = scale(rect);
  if (updateOffsets) {
    int windowWidth = m_windowRect.getWidth();
    int windowHeight = m_windowRect.getHeight();
    m_offsetX = scaled.getWidth() < windowWidth ? (windowWidth - scaled.getWidth()) / 2 : 0;
    m_offsetY = scaled.getHeight() < windowHeight ? (windowHeight - scaled.getHeight()) / 2 : 0;
  }
  return scaled;
}

Rect ViewScale::getDestinationRect()
{
  Rect scaled = scaleRect(&m_sourceRect, true);
  return Rect(m_offsetX, m_offsetY, toInt(int64_t(m_offsetX) + scaled.getWidth()),
              toInt(int64_t(m_offsetY) + scaled.getHeight()));
}

int ViewScale::getScaledWidth() const
{
  return toInt((int64_t(m_percent) * m_fbWidth + 99) / 100);
}

int ViewScale::getScaledHeight() const
{
  return toInt((int64_t(m_percent) * m_fbHeight + 99) / 100);
}

Rect ViewScale::mapToWindow(const Rect *rect) const
{
  // The rectangle is made relative to the visible part before scaling. With source left 10, offset
  // 5 and 200 percent, 12 to 14 becomes 2 to 4, then 4 to 8, then 9 to 13.
  Rect moved(*rect);
  moved.move(-m_sourceRect.left, -m_sourceRect.top);
  Rect scaled = scale(&moved);
  scaled.move(m_offsetX, m_offsetY);
  return scaled;
}

// Undoes mapToWindow in reverse order: with the same numbers, window x 9 gives (9 - 5) * 100 / 200
// + 10 = 12. Points in the margin are not clamped to the frame buffer.
Point ViewScale::mapToFrameBuffer(int x, int y) const
{
  return Point(toInt16((int64_t(x) - m_offsetX) * 100 / m_percent + m_sourceRect.left),
               toInt16((int64_t(y) - m_offsetY) * 100 / m_percent + m_sourceRect.top));
}
