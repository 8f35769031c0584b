/*
 * Copies the root window's pixels into m_workFrameBuffer, through a shared memory segment when the
 * server has MIT-SHM and through plain GetImage replies otherwise. applyNewProperties() reads the
 * pixel format, then the work rectangle, then opens the section, which sizes the buffer and the
 * segment to match. grab() clips the request and grabByDIBSection() fetches and copies it,
 * reopening the section if the buffer's size has moved away from it. Image requests and segment
 * handling run through m_captureThread, whose lambdas write members and locals that are read once
 * call() returns.
 */
#include "WindowsScreenGrabber.h"

#include "platform/Screen.h"
#include "platform/XConnection.h"
#include "rfb/common/Exception.h"

#include <xcb/shm.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {
// Replies from xcb are allocated with malloc and belong to the caller, hence free() as the
// deleter.
template <class T> using XReply = std::unique_ptr<T, decltype(&std::free)>;

PixelFormat toPixelFormat(const ScreenPixelFormat &screen)
{
  PixelFormat format;
  format.bitsPerPixel = screen.bitsPerPixel;
  format.colorDepth = screen.colorDepth;
  format.redMax = screen.redMax;
  format.greenMax = screen.greenMax;
  format.blueMax = screen.blueMax;
  format.redShift = screen.redShift;
  format.greenShift = screen.greenShift;
  format.blueShift = screen.blueShift;
  format.bigEndianFlag = screen.bigEndian ? 1 : 0;
  return format;
}
} // namespace

WindowsScreenGrabber::WindowsScreenGrabber(const std::string &displayName)
  : m_displayName(displayName),
    m_captureThread(displayName),
    m_scanlinePad(32),
    m_shmPresent(false),
    m_sectionOpen(false),
    m_shmId(-1),
    m_shmAddress(nullptr),
    m_shmSize(0),
    m_shmSegment(0)
{
  // Must be known before applyNewProperties(), since openDIBSection() picks the transfer method by
  // m_shmPresent.
  m_captureThread.call([this](XConnection *connection) {
    const xcb_query_extension_reply_t *shm =
        ::xcb_get_extension_data(connection->get(), &xcb_shm_id);
    m_shmPresent = shm != nullptr && shm->present;
  });
  // The result is not examined: after a failure m_sectionOpen is still false, so the next grab
  // tries to open the section again.
  applyNewProperties();
}

WindowsScreenGrabber::~WindowsScreenGrabber()
{
  // An exception leaving a destructor would end the program, so it stops here.
  try {
    closeDIBSection();
  } catch (...) {
    // The connection is gone and with it the server's hold on the segment.
  }
}

// Uses the connection directly, so it has to be called from inside a capture thread call, as
// currentRootSize() does.
bool WindowsScreenGrabber::readRootSize(XConnection *connection, Dimension *size)
{
  xcb_get_geometry_cookie_t cookie = ::xcb_get_geometry(connection->get(),
                                                        connection->screen()->root);
  XReply<xcb_get_geometry_reply_t> reply(
      ::xcb_get_geometry_reply(connection->get(), cookie, nullptr), &std::free);
  if (!reply) {
    return false;
  }
  size->setDim(reply->width, reply->height);
  return true;
}

bool WindowsScreenGrabber::currentRootSize(Dimension *size)
{
  bool read = false;
  m_captureThread.call([&](XConnection *connection) { read = readRootSize(connection, size); });
  return read;
}

bool WindowsScreenGrabber::applyNewPixelFormat()
{
  try {
    // The format is read through a Screen opened just for this, not through the capture thread's
    // connection.
    Screen screen(m_displayName);
    m_screenFormat = toPixelFormat(screen.getPixelFormat());
  } catch (const std::exception &) {
    return false;
  }
  const int depth = m_screenFormat.colorDepth;
  const int bitsPerPixel = m_screenFormat.bitsPerPixel;
  m_captureThread.call([this, depth, bitsPerPixel](XConnection *connection) {
    const xcb_setup_t *setup = ::xcb_get_setup(connection->get());
    // The server lists its row padding per depth and pixel size. Without a matching entry the
    // earlier m_scanlinePad stays, 32 bits at first.
    for (xcb_format_iterator_t f = ::xcb_setup_pixmap_formats_iterator(setup); f.rem;
         ::xcb_format_next(&f)) {
      if (f.data->depth == depth && f.data->bits_per_pixel == bitsPerPixel) {
        m_scanlinePad = f.data->scanline_pad;
      }
    }
  });
  // Gives the work buffer the same format as m_screenFormat, the pair that getPixelFormatChanged()
  // compares.
  m_workFrameBuffer.setFormatKeepBuffer(&m_screenFormat);
  return true;
}

bool WindowsScreenGrabber::applyNewFullScreenRect()
{
  Dimension size;
  if (!currentRootSize(&size)) {
    return false;
  }
  m_fullScreenRect = size.getRect();
  setWorkRect(&m_fullScreenRect);
  return true;
}

// The order matters: openDIBSection() computes its size from the format and the dimensions set by
// the two steps before it. The first failure ends the sequence.
bool WindowsScreenGrabber::applyNewProperties()
{
  if (!applyNewPixelFormat()) {
    return false;
  }
  if (!applyNewWorkRect()) {
    return false;
  }
  return openDIBSection();
}

bool WindowsScreenGrabber::getPixelFormatChanged()
{
  // The root window's visual is fixed for the server's life; only a fresh read can differ.
  return !m_workFrameBuffer.getPixelFormat().isEqualTo(&m_screenFormat);
}

bool WindowsScreenGrabber::getScreenSizeChanged()
{
  Dimension size;
  // A size that cannot be read is reported as a change.
  if (!currentRootSize(&size)) {
    return true;
  }
  // The root window always starts at (0, 0), so only its size can change.
  return size.width != m_fullScreenRect.getWidth() || size.height != m_fullScreenRect.getHeight();
}

// Bytes from one image row to the next, rounded up to the scanline pad: 5 pixels of 24 bits are
// 120 bits, which a pad of 32 raises to 128, or 16 bytes.
size_t WindowsScreenGrabber::imageStride(int width) const
{
  const size_t pad = m_scanlinePad > 0 ? static_cast<size_t>(m_scanlinePad) : 32;
  const size_t bits = static_cast<size_t>(width) * m_screenFormat.bitsPerPixel;
  return (bits + pad - 1) / pad * pad / 8;
}

bool WindowsScreenGrabber::openDIBSection()
{
  // The old segment is released first, as its size may no longer fit and the fields below hold
  // just one.
  closeDIBSection();
  if (getPropertiesChanged()) {
    return false;
  }
  Dimension size = m_workFrameBuffer.getDimension();
  if (!m_workFrameBuffer.setProperties(&size, &m_screenFormat)) {
    return false;
  }
  // Without a segment the section still counts as open; m_shmAddress stays null, which sends grabs
  // down the GetImage path. An empty size also ends here, since a new segment cannot have zero
  // bytes.
  if (!m_shmPresent || size.isEmpty()) {
    m_sectionSize = size;
    m_sectionOpen = true;
    return true;
  }
  // Sized for the whole work area, so each clipped rectangle fits in it.
  const size_t bytes = imageStride(size.width) * static_cast<size_t>(size.height);
  bool attached = false;
  m_captureThread.call([&](XConnection *connection) {
    const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
      return;
    }
    // This side only reads the pixels; the server writes them, which is why its own attach below
    // passes 0 for read-only.
    void *address = ::shmat(id, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void *>(-1)) {
      ::shmctl(id, IPC_RMID, nullptr);
      return;
    }
    const uint32_t segment = ::xcb_generate_id(connection->get());
    xcb_void_cookie_t cookie = ::xcb_shm_attach_checked(connection->get(), segment,
                                                        static_cast<uint32_t>(id), 0);
    // Waits for the server's verdict. The segment may be marked for removal only after that, or
    // the server could find it gone when it tries to attach.
    xcb_generic_error_t *error = ::xcb_request_check(connection->get(), cookie);
    // Once both sides are attached the segment needs no name: it goes when both detach.
    ::shmctl(id, IPC_RMID, nullptr);
    if (error != nullptr || !connection->isAlive()) {
      std::free(error);
      ::shmdt(address);
      return;
    }
    // The members are set only when both sides are attached, so a failed attempt leaves nothing
    // for closeDIBSection() to undo.
    m_shmId = id;
    m_shmAddress = static_cast<uint8_t *>(address);
    m_shmSize = bytes;
    m_shmSegment = segment;
    attached = true;
  });
  if (!attached) {
    return false;
  }
  m_sectionSize = size;
  m_sectionOpen = true;
  return true;
}

bool WindowsScreenGrabber::closeDIBSection()
{
  if (!m_sectionOpen) {
    return true;
  }
  m_sectionOpen = false;
  m_sectionSize.clear();
  if (m_shmAddress == nullptr) {
    return true;
  }
  // The fields are cleared before the call, with copies passed to the lambda. Should the call
  // throw, the section is already marked closed and a second close does nothing.
  uint8_t *address = m_shmAddress;
  const uint32_t segment = m_shmSegment;
  m_shmAddress = nullptr;
  m_shmId = -1;
  m_shmSize = 0;
  m_captureThread.call([address, segment](XConnection *connection) {
    ::xcb_shm_detach(connection->get(), segment);
    // The detach must reach the server before the memory goes.
    XReply<xcb_get_input_focus_reply_t> sync(
        ::xcb_get_input_focus_reply(connection->get(), ::xcb_get_input_focus(connection->get()),
                                    nullptr),
        &std::free);
    ::shmdt(address);
  });
  return true;
}

bool WindowsScreenGrabber::grab(const Rect *rect)
{
  // Rectangles are in work buffer coordinates; a null one means the whole buffer, and others are
  // clipped to it.
  Rect all = m_workFrameBuffer.getDimension().getRect();
  if (rect == nullptr) {
    return grabByDIBSection(&all);
  }
  Rect area = rect->intersection(&all);
  return grabByDIBSection(&area);
}

void WindowsScreenGrabber::copyImage(const uint8_t *image, size_t length, const Rect &rect)
{
  // The image holds just the rectangle, packed from offset 0, so its stride follows the
  // rectangle's width: 100 pixels of 32 bits give 400 bytes, however wide the work buffer is.
  const size_t stride = imageStride(rect.getWidth());
  const size_t rowBytes = static_cast<size_t>(rect.getWidth()) * m_workFrameBuffer.getBytesPerPixel();
  for (int row = 0; row < rect.getHeight(); row++) {
    const size_t offset = stride * row;
    // Stops at the first row the data does not fully cover, leaving the remaining rows of the
    // buffer as they were.
    if (offset + rowBytes > length) {
      break;
    }
    std::memcpy(m_workFrameBuffer.pixelPointer(rect.left, rect.top + row), image + offset,
                rowBytes);
  }
}

bool WindowsScreenGrabber::grabByDIBSection(const Rect *rect)
{
  if (!m_sectionOpen || !m_workFrameBuffer.getDimension().isEqualTo(&m_sectionSize)) {
    if (!openDIBSection()) {
      return false;
    }
  }
  // X rejects an image request of zero width or height, so an empty area sends none and only
  // reports whether the properties still hold.
  if (rect->isEmpty()) {
    return !getPropertiesChanged();
  }
  const Rect area = *rect;
  // m_offsetX and m_offsetY turn buffer coordinates into root window coordinates for the request;
  // the copy goes on using the buffer's own.
  const int x = area.left + m_offsetX;
  const int y = area.top + m_offsetY;
  bool copied = false;
  Dimension rootSize;
  m_captureThread.call([&](XConnection *connection) {
    xcb_connection_t *c = connection->get();
    const xcb_window_t root = connection->screen()->root;
    // Sent ahead of the image request but collected after it, so the size check adds no round trip
    // of its own.
    xcb_get_geometry_cookie_t geometry = ::xcb_get_geometry(c, root);
    const uint16_t width = static_cast<uint16_t>(area.getWidth());
    const uint16_t height = static_cast<uint16_t>(area.getHeight());
    if (m_shmAddress != nullptr) {
      xcb_shm_get_image_cookie_t cookie =
          ::xcb_shm_get_image(c, root, static_cast<int16_t>(x), static_cast<int16_t>(y), width,
                              height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_shmSegment, 0);
      XReply<xcb_shm_get_image_reply_t> reply(::xcb_shm_get_image_reply(c, cookie, nullptr),
                                              &std::free);
      // An image of another depth would not match the format the buffer is described with, so it
      // is not copied.
      if (reply && reply->depth == m_screenFormat.colorDepth) {
        copyImage(m_shmAddress, m_shmSize, area);
        copied = true;
      }
    } else {
      xcb_get_image_cookie_t cookie =
          ::xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(x),
                          static_cast<int16_t>(y), width, height, ~0u);
      XReply<xcb_get_image_reply_t> reply(::xcb_get_image_reply(c, cookie, nullptr), &std::free);
      if (reply && reply->depth == m_screenFormat.colorDepth) {
        copyImage(::xcb_get_image_data(reply.get()),
                  static_cast<size_t>(::xcb_get_image_data_length(reply.get())), area);
        copied = true;
      }
    }
    XReply<xcb_get_geometry_reply_t> rootGeometry(::xcb_get_geometry_reply(c, geometry, nullptr),
                                                  &std::free);
    if (rootGeometry) {
      rootSize.setDim(rootGeometry->width, rootGeometry->height);
    }
  });
  if (!copied) {
    return false;
  }
  // The copy has been made by now, but the grab counts only if the root window still has the size
  // the properties were read with; otherwise the caller gets false although the buffer has new
  // pixels.
  return rootSize.width == m_fullScreenRect.getWidth() &&
         rootSize.height == m_fullScreenRect.getHeight() && !getPixelFormatChanged();
}
