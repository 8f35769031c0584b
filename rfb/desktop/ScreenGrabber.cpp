/*
 * Keeps the work area as an origin plus the frame buffer's size, and rebuilds the rectangle from
 * the two on request.
 */
#include "ScreenGrabber.h"

ScreenGrabber::ScreenGrabber()
  : m_offsetX(0),
    m_offsetY(0)
{
}

ScreenGrabber::~ScreenGrabber()
{
}

void ScreenGrabber::setWorkRect(const Rect *workRect)
{
  m_offsetX = workRect->left;
  m_offsetY = workRect->top;
  Rect size(workRect->getWidth(), workRect->getHeight());
  m_workFrameBuffer.setSizeKeepBuffer(&size);
}

Rect ScreenGrabber::getScreenRect() const
{
  Dimension size = m_workFrameBuffer.getDimension();
  // An origin of (100, 50) with an 800x600 buffer gives (100, 50, 900, 650).
  return Rect(m_offsetX, m_offsetY, m_offsetX + size.width, m_offsetY + size.height);
}

bool ScreenGrabber::getPropertiesChanged()
{
  return getScreenSizeChanged() || getPixelFormatChanged();
}

bool ScreenGrabber::applyNewWorkRect()
{
  if (!applyNewFullScreenRect()) {
    return false;
  }
  setWorkRect(&m_fullScreenRect);
  return true;
}
