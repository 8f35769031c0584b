#include "XShmScreenGrabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>

#include "platform/XConnection.h"

XShmScreenGrabber::XShmScreenGrabber(XConnection *connection)
  : m_connection(connection), m_shmAvailable(false), m_segment(0), m_address(nullptr),
    m_size(0), m_bitsPerPixel(32), m_scanlinePad(32)
{
  xcb_connection_t *c = m_connection->get();
  const uint8_t depth = m_connection->screen()->root_depth;
  const xcb_setup_t *setup = xcb_get_setup(c);
  xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup);
  for (; it.rem; xcb_format_next(&it)) {
    if (it.data->depth == depth) {
      m_bitsPerPixel = it.data->bits_per_pixel;
      m_scanlinePad = it.data->scanline_pad;
    }
  }
  const xcb_query_extension_reply_t *shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (shm != nullptr && shm->present) {
    xcb_shm_query_version_reply_t *version =
      xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
    m_shmAvailable = version != nullptr;
    free(version);
  }
}

XShmScreenGrabber::~XShmScreenGrabber()
{
  detach();
}

size_t XShmScreenGrabber::bytesPerRow(int width) const
{
  const size_t bits = static_cast<size_t>(width) * m_bitsPerPixel;
  const size_t pad = static_cast<size_t>(m_scanlinePad);
  return (bits + pad - 1) / pad * pad / 8;
}

bool XShmScreenGrabber::attach(size_t bytes)
{
  if (m_address != nullptr && m_size >= bytes) {
    return true;
  }
  detach();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) {
    return false;
  }
  void *address = shmat(id, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void *>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  xcb_connection_t *c = m_connection->get();
  const xcb_shm_seg_t segment = xcb_generate_id(c);
  xcb_generic_error_t *error =
    xcb_request_check(c, xcb_shm_attach_checked(c, segment, static_cast<uint32_t>(id), 0));
  // Both sides are attached now (or the server refused): the segment goes with the last
  // detach, whatever happens to either process.
  shmctl(id, IPC_RMID, nullptr);
  if (error != nullptr || !m_connection->isAlive()) {
    free(error);
    shmdt(address);
    return false;
  }
  m_segment = segment;
  m_address = address;
  m_size = bytes;
  return true;
}

void XShmScreenGrabber::detach()
{
  if (m_address == nullptr) {
    return;
  }
  if (m_connection->isAlive()) {
    xcb_shm_detach(m_connection->get(), m_segment);
    xcb_flush(m_connection->get());
  }
  shmdt(m_address);
  m_address = nullptr;
  m_size = 0;
}

void XShmScreenGrabber::copyRows(const uint8_t *data, const Rect &area,
                                 FrameBuffer *frameBuffer) const
{
  const size_t srcRow = bytesPerRow(area.getWidth());
  const size_t rowBytes = static_cast<size_t>(area.getWidth()) * frameBuffer->getBytesPerPixel();
  for (int y = area.top; y < area.bottom; y++) {
    memcpy(frameBuffer->pixelPointer(area.left, y), data + srcRow * (y - area.top), rowBytes);
  }
}

bool XShmScreenGrabber::grab(const Rect &requested, FrameBuffer *frameBuffer)
{
  const Rect fbRect = frameBuffer->getDimension().getRect();
  const Rect area = requested.intersection(&fbRect);
  if (area.isEmpty()) {
    return true;
  }
  if (frameBuffer->getBitsPerPixel() != m_bitsPerPixel) {
    return false;
  }
  xcb_connection_t *c = m_connection->get();
  const xcb_window_t root = m_connection->screen()->root;
  const size_t bytes = bytesPerRow(area.getWidth()) * static_cast<size_t>(area.getHeight());
  if (m_shmAvailable) {
    // One segment for the whole screen, so that it is made once.
    const size_t whole = bytesPerRow(fbRect.getWidth()) * static_cast<size_t>(fbRect.getHeight());
    if (attach(whole < bytes ? bytes : whole)) {
      xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, root, static_cast<int16_t>(area.left), static_cast<int16_t>(area.top),
                          static_cast<uint16_t>(area.getWidth()),
                          static_cast<uint16_t>(area.getHeight()), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment, 0),
        nullptr);
      if (reply == nullptr) {
        return false;
      }
      free(reply);
      copyRows(static_cast<const uint8_t *>(m_address), area, frameBuffer);
      return true;
    }
    m_shmAvailable = false;
  }
  xcb_get_image_reply_t *reply = xcb_get_image_reply(
    c,
    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(area.left),
                  static_cast<int16_t>(area.top), static_cast<uint16_t>(area.getWidth()),
                  static_cast<uint16_t>(area.getHeight()), ~0u),
    nullptr);
  if (reply == nullptr) {
    return false;
  }
  bool ok = static_cast<size_t>(xcb_get_image_data_length(reply)) >= bytes;
  if (ok) {
    copyRows(xcb_get_image_data(reply), area, frameBuffer);
  }
  free(reply);
  return ok;
}
