/*
 * Converts the X server's cursor image into a cursor shape. read fetches the image through XFixes
 * and checks its size, then fromArgb writes each pixel through toPixel and builds the one-bit
 * mask. When either of them fails, the shape is emptied, so no half-filled cursor is left.
 * sameShape compares two finished shapes.
 */
#include "XCursorShapeReader.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <xcb/xfixes.h>

#include "platform/XConnection.h"

uint32_t XCursorShapeReader::toPixel(uint32_t argb, const PixelFormat &format)
{
  const uint32_t a = argb >> 24;
  uint32_t c[3] = {(argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF};
  // Alpha 0 would divide by zero, and 255 changes nothing. For 0x80400000, red is 64 * 255 / 128 =
  // 127, which becomes 15 with a redMax of 31.
  if (a != 0 && a != 255) {
    for (uint32_t &v : c) {
      v = v * 255 / a;
      // A colour larger than its alpha would pass 255 and spill into the neighbouring channel's
      // bits.
      if (v > 255) {
        v = 255;
      }
    }
  }
  return (c[0] * format.redMax / 255) << format.redShift |
         (c[1] * format.greenMax / 255) << format.greenShift |
         (c[2] * format.blueMax / 255) << format.blueShift;
}

bool XCursorShapeReader::fromArgb(const uint32_t *argb, int width, int height, int hotX, int hotY,
                                  const PixelFormat &format, CursorShape *out)
{
  const Dimension size(width, height);
  if (width <= 0 || height <= 0 || !out->setProperties(&size, &format)) {
    out->resetToEmpty();
    return false;
  }
  FrameBuffer *pixels = out->getPixels();
  const int bpp = pixels->getBytesPerPixel();
  // Mask rows are padded to whole bytes: a width of 17 takes 3.
  const size_t maskRow = static_cast<size_t>(width + 7) / 8;
  std::vector<uint8_t> mask(maskRow * static_cast<size_t>(height), 0);
  for (int y = 0; y < height; y++) {
    uint8_t *row = static_cast<uint8_t *>(pixels->pixelPointer(0, y));
    for (int x = 0; x < width; x++) {
      const uint32_t p = argb[static_cast<size_t>(y) * width + x];
      const uint32_t value = toPixel(p, format);
      if (bpp == 4) {
        memcpy(row + x * 4, &value, 4);
      } else if (bpp == 2) {
        const uint16_t v = static_cast<uint16_t>(value);
        memcpy(row + x * 2, &v, 2);
      } else {
        row[x] = static_cast<uint8_t>(value);
      }
      // The leftmost pixel is the highest bit, so x = 10 sets 0x20 in the row's second byte.
      if ((p >> 24) >= 128) {
        mask[static_cast<size_t>(y) * maskRow + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  out->setMask(mask.data());
  out->setHotSpot(hotX, hotY);
  return true;
}

bool XCursorShapeReader::read(const XConnection &connection, const PixelFormat &format,
                              CursorShape *out)
{
  xcb_connection_t *c = connection.get();
  xcb_xfixes_get_cursor_image_reply_t *image =
    xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
  if (image == nullptr) {
    out->resetToEmpty();
    return false;
  }
  const int width = image->width;
  const int height = image->height;
  bool ok = false;
  // fromArgb reads width * height pixels, so the reply must hold that many.
  if (xcb_xfixes_get_cursor_image_cursor_image_length(image) >= width * height &&
      width <= CursorShape::MAX_CURSOR_SIDE && height <= CursorShape::MAX_CURSOR_SIDE) {
    ok = fromArgb(xcb_xfixes_get_cursor_image_cursor_image(image), width, height, image->xhot,
                  image->yhot, format, out);
  } else {
    out->resetToEmpty();
  }
  free(image);
  return ok;
}

bool XCursorShapeReader::sameShape(const CursorShape &a, const CursorShape &b)
{
  // Sizes are compared first so that memcmp reads equal lengths from both; empty buffers count as
  // equal.
  if (a.getDimension() != b.getDimension() || a.getPixelFormat() != b.getPixelFormat() ||
      a.getHotSpot() != b.getHotSpot() || a.getMaskSize() != b.getMaskSize()) {
    return false;
  }
  const FrameBuffer *pa = a.getPixels();
  const FrameBuffer *pb = b.getPixels();
  if (pa->getBufferSize() != pb->getBufferSize() ||
      (pa->getBufferSize() != 0 &&
       memcmp(pa->getBuffer(), pb->getBuffer(), pa->getBufferSize()) != 0)) {
    return false;
  }
  return a.getMaskSize() == 0 || memcmp(a.getMask(), b.getMask(), a.getMaskSize()) == 0;
}
