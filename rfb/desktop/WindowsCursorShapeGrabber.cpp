/*
 * Turns the X server's current cursor image into a CursorShape in the caller's pixel format. The
 * constructor subscribes to cursor notices, isCursorShapeChanged() drains them and compares
 * serials, and grab() fetches the image and hands it to convertImage(). X requests run through
 * m_xThread, whose lambdas fill locals by reference that are read after call() returns.
 * m_lastSerial and m_known link the two polling methods.
 */
#include "WindowsCursorShapeGrabber.h"

#include "platform/XConnection.h"
#include "rfb/common/Exception.h"

#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {
template <class T> using XReply = std::unique_ptr<T, decltype(&std::free)>;

// Maps 0..255 onto 0..max, rounding to nearest: 128 with max 31 gives (3968 + 127) / 255 = 16, and
// 255 gives exactly max.
uint32_t scaleComponent(uint32_t value, uint32_t max)
{
  return (value * max + 127) / 255;
}
} // namespace

WindowsCursorShapeGrabber::WindowsCursorShapeGrabber(const std::string &displayName)
  : m_xThread(displayName),
    m_lastSerial(0),
    m_known(false)
{
  bool present = false;
  m_xThread.call([&present](XConnection *connection) {
    xcb_connection_t *c = connection->get();
    // XFixes expects a client to negotiate the version before its other requests, so this comes
    // ahead of the event selection.
    XReply<xcb_xfixes_query_version_reply_t> version(
        ::xcb_xfixes_query_version_reply(c, ::xcb_xfixes_query_version(c, 4, 0), nullptr),
        &std::free);
    if (!version || version->major_version < 2) {
      return;
    }
    ::xcb_xfixes_select_cursor_input(c, connection->screen()->root,
                                     XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    ::xcb_flush(c);
    present = true;
  });
  if (!present) {
    throw Exception(L"The X server has no XFixes cursor images");
  }
}

WindowsCursorShapeGrabber::~WindowsCursorShapeGrabber()
{
}

bool WindowsCursorShapeGrabber::isCursorShapeChanged()
{
  // The first call reports a change even without a notice, unless a successful grab() has already
  // set m_known.
  bool changed = !m_known;
  uint32_t serial = m_lastSerial;
  m_xThread.call([&](XConnection *connection) {
    const xcb_query_extension_reply_t *xfixes =
        ::xcb_get_extension_data(connection->get(), &xcb_xfixes_id);
    xcb_generic_event_t *event;
    while ((event = ::xcb_poll_for_event(connection->get())) != nullptr) {
      // The top bit of response_type only marks events sent by a client, so it is masked off
      // before the comparison.
      if (xfixes != nullptr &&
          (event->response_type & 0x7f) == xfixes->first_event + XCB_XFIXES_CURSOR_NOTIFY) {
        const xcb_xfixes_cursor_notify_event_t *notify =
            reinterpret_cast<xcb_xfixes_cursor_notify_event_t *>(event);
        // A notice for the image grab() has already stored carries the same serial and is not
        // counted as a change.
        if (notify->cursor_serial != serial) {
          serial = notify->cursor_serial;
          changed = true;
        }
      }
      std::free(event);
    }
  });
  m_lastSerial = serial;
  m_known = true;
  return changed;
}

bool WindowsCursorShapeGrabber::grab(const PixelFormat *pixelFormat)
{
  bool grabbed = false;
  uint32_t serial = 0;
  CursorShape *shape = &m_cursorShape;
  m_xThread.call([&](XConnection *connection) {
    xcb_connection_t *c = connection->get();
    XReply<xcb_xfixes_get_cursor_image_reply_t> image(
        ::xcb_xfixes_get_cursor_image_reply(c, ::xcb_xfixes_get_cursor_image(c), nullptr),
        &std::free);
    if (!image) {
      return;
    }
    const size_t pixels = static_cast<size_t>(image->width) * image->height;
    // convertImage() reads width * height words without a bound of its own, so a shorter reply
    // must be refused here.
    if (static_cast<size_t>(::xcb_xfixes_get_cursor_image_cursor_image_length(image.get())) <
        pixels) {
      return;
    }
    // Conversion goes into a local shape, so an image that cannot be converted leaves the previous
    // m_cursorShape as it was.
    CursorShape converted;
    if (!convertImage(image->width, image->height, image->xhot, image->yhot,
                      ::xcb_xfixes_get_cursor_image_cursor_image(image.get()), pixelFormat,
                      &converted)) {
      return;
    }
    grabbed = shape->clone(&converted);
    serial = image->cursor_serial;
  });
  if (grabbed) {
    m_lastSerial = serial;
    m_known = true;
  }
  return grabbed;
}

bool WindowsCursorShapeGrabber::convertImage(int width, int height, int hotX, int hotY,
                                             const uint32_t *argb, const PixelFormat *pixelFormat,
                                             CursorShape *shape)
{
  const int bytesPerPixel = pixelFormat->bitsPerPixel / 8;
  if (width <= 0 || height <= 0 || width > CursorShape::MAX_CURSOR_SIDE ||
      height > CursorShape::MAX_CURSOR_SIDE || bytesPerPixel < 1 || bytesPerPixel > 4) {
    return false;
  }
  Dimension size(width, height);
  if (!shape->setProperties(&size, pixelFormat)) {
    return false;
  }
  shape->setHotSpot(hotX, hotY);
  // One bit a pixel, each row padded to whole bytes: a width of 10 takes 2 bytes.
  const size_t maskRow = static_cast<size_t>(width + 7) / 8;
  std::vector<uint8_t> mask(maskRow * height, 0);
  FrameBuffer *image = shape->getPixels();
  for (int y = 0; y < height; y++) {
    uint8_t *out = static_cast<uint8_t *>(image->pixelPointer(0, y));
    for (int x = 0; x < width; x++) {
      const uint32_t pixel = argb[static_cast<size_t>(y) * width + x];
      const uint32_t alpha = pixel >> 24;
      uint32_t rgb[3] = {(pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff};
      for (uint32_t &component : rgb) {
        // Undoes the premultiplication with rounding: 64 at alpha 128 gives (16320 + 64) / 128 =
        // 128. Alpha 0 would divide by zero, and a component above its alpha would exceed 255,
        // hence the two guards.
        component = alpha == 0 ? 0 : std::min<uint32_t>(255, (component * 255 + alpha / 2) / alpha);
      }
      const uint32_t value = scaleComponent(rgb[0], pixelFormat->redMax) << pixelFormat->redShift |
                             scaleComponent(rgb[1], pixelFormat->greenMax) << pixelFormat->greenShift |
                             scaleComponent(rgb[2], pixelFormat->blueMax) << pixelFormat->blueShift;
      for (int i = 0; i < bytesPerPixel; i++) {
        // Writes the bytes in the format's own order whatever the host's: 0x1234 in two bytes goes
        // out as 34 12, or as 12 34 when big-endian.
        const int shift = pixelFormat->bigEndianFlag ? 8 * (bytesPerPixel - 1 - i) : 8 * i;
        out[i] = static_cast<uint8_t>(value >> shift);
      }
      out += bytesPerPixel;
      if (alpha >= 128) {
        // The leftmost pixel is the high bit: x = 9 sets 0x40 in the row's second byte.
        mask[maskRow * y + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  shape->setMask(mask.data());
  return true;
}
