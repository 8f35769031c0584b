#ifndef RFB_DESKTOP_CURSOR_SHAPE_GRABBER_H
#define RFB_DESKTOP_CURSOR_SHAPE_GRABBER_H

#include "rfb/common/CursorShape.h"
#include "rfb/common/PixelFormat.h"

// Captures the image of the pointer's current cursor.
class CursorShapeGrabber
{
public:
  CursorShapeGrabber();
  virtual ~CursorShapeGrabber();

  // Captures the current cursor in the pixel format; false leaves the previous shape.
  virtual bool grab(const PixelFormat *pixelFormat) = 0;
  // Whether the cursor changed since the last call (or grab).
  virtual bool isCursorShapeChanged() = 0;
  virtual const CursorShape *getCursorShape() const { return &m_cursorShape; }

protected:
  CursorShape m_cursorShape;
};

#endif
