#ifndef RFB_DESKTOP_SCREEN_GRABBER_H
#define RFB_DESKTOP_SCREEN_GRABBER_H

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/Rect.h"

// Copies the screen into a frame buffer of its own. The work area is the part of the full
// screen that the frame buffer covers: its origin is the screen position of the buffer's
// pixel (0, 0). Callers serialise every call (the frame-buffer lock).
class ScreenGrabber
{
public:
  ScreenGrabber();
  virtual ~ScreenGrabber();

  // Brings the area (null: the whole frame buffer) up to date; false when the copy failed or
  // the screen's properties changed meanwhile.
  virtual bool grab(const Rect *rect = nullptr) = 0;
  virtual FrameBuffer *getScreenBuffer() { return &m_workFrameBuffer; }

  // Moves the origin to the rectangle's top-left corner and gives the frame buffer its size,
  // keeping the memory.
  virtual void setWorkRect(const Rect *workRect);
  // The work area in screen coordinates.
  virtual Rect getScreenRect() const;
  virtual Rect getFullScreenRect() const { return m_fullScreenRect; }

  virtual bool getPropertiesChanged();
  virtual bool getPixelFormatChanged() = 0;
  virtual bool getScreenSizeChanged() = 0;
  virtual bool applyNewProperties() = 0;

protected:
  virtual bool applyNewFullScreenRect() = 0;
  virtual bool applyNewPixelFormat() = 0;
  // Applies the full-screen rectangle, then makes it the work area.
  virtual bool applyNewWorkRect();

  // The shared image the screen is read into.
  virtual bool openDIBSection() = 0;
  virtual bool closeDIBSection() = 0;
  virtual bool grabByDIBSection(const Rect *rect) = 0;

  Rect m_fullScreenRect;
  int m_offsetX;
  int m_offsetY;
  FrameBuffer m_workFrameBuffer;
};

#endif
