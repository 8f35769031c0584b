#ifndef RFB_VIEWER_VIEWSCALE_H
#define RFB_VIEWER_VIEWSCALE_H

#include "rfb/common/Point.h"
#include "rfb/common/Rect.h"

// The geometry with which a window shows the remote frame buffer: the scale in percent,
// the window's client rectangle, the visible (scrolled) part of the frame buffer, the
// centring of a picture smaller than the window, and conversions between window and
// frame-buffer coordinates. It draws nothing and holds no lock: its owner guards it.
class ViewScale
{
public:
  ViewScale();
  virtual ~ViewScale();

  // A percent below 1 is taken as 1.
  void setScale(int percent);
  void setFbDimension(int width, int height);
  void setWindowRect(const Rect *rect);
  // The scroll position in window pixels; the visible part is pulled back inside the
  // frame buffer.
  void setScrollPosition(int x, int y);

  // The rectangle in window scale (right and bottom rounded up); with updateOffsets the
  // centring offsets are recomputed for a picture of that size.
  Rect scaleRect(const Rect *rect, bool updateOffsets);

  int getScale() const { return m_percent; }
  // The visible part of the frame buffer.
  Rect getSourceRect() const { return m_sourceRect; }
  // Where the visible part lies in the window.
  Rect getDestinationRect();
  int getScaledWidth() const;
  int getScaledHeight() const;
  bool isHorzScrollNeeded(int width) const { return getScaledWidth() > width; }
  bool isVertScrollNeeded(int height) const { return getScaledHeight() > height; }

  // A frame-buffer rectangle in window coordinates.
  Rect mapToWindow(const Rect *rect) const;
  // A window point in frame-buffer coordinates, saturated to the 16-bit range.
  Point mapToFrameBuffer(int x, int y) const;

private:
  void recompute();
  // Shows the frame buffer from (fbX, fbY) on, pulled back inside it.
  void showFrom(int fbX, int fbY);
  Rect scale(const Rect *rect) const;

  Rect m_windowRect;
  Rect m_sourceRect;
  int m_offsetX;
  int m_offsetY;
  int m_scrollX;
  int m_scrollY;
  int m_fbWidth;
  int m_fbHeight;
  int m_percent;
};

#endif
