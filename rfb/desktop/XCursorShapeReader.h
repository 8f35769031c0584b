#ifndef RFB_DESKTOP_XCURSORSHAPEREADER_H
#define RFB_DESKTOP_XCURSORSHAPEREADER_H

#include <cstdint>

#include "rfb/common/CursorShape.h"
#include "rfb/common/PixelFormat.h"

class XConnection;

// Reads the X server's current cursor image (XFixes) into a cursor shape.
class XCursorShapeReader
{
public:
  // The image and hot spot of the current cursor in the given format: colours un-premultiplied,
  // a pixel visible where its alpha is at least 128. False when the server did not answer (the
  // shape is then empty).
  static bool read(const XConnection &connection, const PixelFormat &format, CursorShape *out);
  // The same from ARGB pixels with premultiplied alpha (width * height of them).
  static bool fromArgb(const uint32_t *argb, int width, int height, int hotX, int hotY,
                       const PixelFormat &format, CursorShape *out);
  // Same size, format, hot spot, pixels and mask.
  static bool sameShape(const CursorShape &a, const CursorShape &b);
  // One un-premultiplied colour in the format.
  static uint32_t toPixel(uint32_t argb, const PixelFormat &format);
};

#endif
