#ifndef RFB_DESKTOP_WINDOWS_CURSOR_SHAPE_GRABBER_H
#define RFB_DESKTOP_WINDOWS_CURSOR_SHAPE_GRABBER_H

#include "CursorShapeGrabber.h"
#include "XCallThread.h"

#include <cstdint>
#include <string>

// The X cursor through XFixes: its change notices tell when the cursor changed, its image
// (32-bit premultiplied ARGB) becomes the shape, un-premultiplied, with a pixel visible where
// its alpha is at least 128.
class WindowsCursorShapeGrabber : public CursorShapeGrabber
{
public:
  // Throws Exception when the display cannot be opened or has no XFixes.
  explicit WindowsCursorShapeGrabber(const std::string &displayName = std::string());
  virtual ~WindowsCursorShapeGrabber();

  bool grab(const PixelFormat *pixelFormat) override;
  bool isCursorShapeChanged() override;

  // Fills the shape from an XFixes cursor image (rows top first, one ARGB word a pixel, colour
  // premultiplied by alpha). False for an empty or oversized image or an unusable format.
  static bool convertImage(int width, int height, int hotX, int hotY, const uint32_t *argb,
                           const PixelFormat *pixelFormat, CursorShape *shape);

private:
  XCallThread m_xThread;
  uint32_t m_lastSerial;
  bool m_known;
};

#endif
