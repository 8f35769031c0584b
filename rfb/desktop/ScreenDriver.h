#ifndef RFB_DESKTOP_SCREEN_DRIVER_H
#define RFB_DESKTOP_SCREEN_DRIVER_H

#include "rfb/common/CursorShape.h"
#include "rfb/common/Dimension.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/PixelFormat.h"
#include "rfb/common/Point.h"
#include "rfb/common/Rect.h"
#include "rfb/common/Region.h"

// A screen driver keeps a frame buffer that mirrors the whole X screen, grabs areas of the
// screen into it when asked, reports the cursor and window moves, and runs the change detectors
// that fill the update keeper. The update handler owns it and calls it under its frame-buffer
// lock where the driver says so.
class ScreenDriver
{
public:
  virtual ~ScreenDriver() {}

  // Starts the change detectors; stopChangeDetection stops them and waits for their threads.
  virtual void startChangeDetection() = 0;
  virtual void stopChangeDetection() = 0;

  // Size of the driver's frame buffer.
  virtual Dimension screenSize() = 0;
  // Brings the area (null: everything) of the driver's frame buffer up to date with the
  // screen; false when it could not.
  virtual bool captureScreen(const Rect *area) = 0;
  virtual FrameBuffer *screenFrameBuffer() = 0;
  // The screen's size or pixel format changed / only its size changed.
  virtual bool screenFormatChanged() = 0;
  virtual bool screenSizeChanged() = 0;
  // Rebuilds the driver's frame buffer for the new screen.
  virtual bool adoptScreenFormat() = 0;

  // Captures the cursor image in the given format.
  virtual bool captureCursorShape(const PixelFormat *format) = 0;
  virtual const CursorShape *cursorShape() = 0;
  // Cursor position in frame-buffer coordinates.
  virtual Point cursorPosition() = 0;
  // The window move found since the last call; an empty destination means none.
  virtual void movedRegion(Rect *destination, Point *source) = 0;
  // Areas that play video; nothing finds them, so always empty.
  virtual void videoRegion(Region *out) = 0;
};

#endif
