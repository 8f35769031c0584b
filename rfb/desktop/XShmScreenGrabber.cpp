/*
 * Reads areas of the root window in batches: the requests of a batch are all sent, their replies
 * are taken in the same order, and the sink then gets the pixels from the shared segment or from
 * the replies. The segment is attached by the first grab that needs it and kept until a larger one
 * is wanted. Once attaching fails, the grabber stays with GetImage. The connection must outlive
 * the grabber, as the destructor still uses it.
 */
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
  // The row size depends on the server's pixmap format for the root depth, not on the depth
  // itself: depth 24 commonly takes 32 bits per pixel. Without a matching format the defaults of
  // 32 stay.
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
  // Rounds the row up to whole scanline units: 3 pixels of 24 bits are 72 bits, which a pad of 32
  // raises to 96, so the row takes 12 bytes.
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
  // xcb_request_check also returns null when the connection broke, so a null error alone does not
  // prove that the server attached the segment.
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
  // A broken connection takes no more requests, but the local mapping is released either way.
  if (m_connection->isAlive()) {
    xcb_shm_detach(m_connection->get(), m_segment);
    xcb_flush(m_connection->get());
  }
  shmdt(m_address);
  m_address = nullptr;
  m_size = 0;
}

bool XShmScreenGrabber::grab(const Rect &area, FrameBuffer *frameBuffer)
{
  return grab(std::vector<Rect>(1, area), *frameBuffer,
              [frameBuffer](const Rect &area, const uint8_t *pixels, size_t stride) {
                const size_t rowBytes =
                  static_cast<size_t>(area.getWidth()) * frameBuffer->getBytesPerPixel();
                for (int y = area.top; y < area.bottom; y++) {
                  memcpy(frameBuffer->pixelPointer(area.left, y),
                         pixels + stride * static_cast<size_t>(y - area.top), rowBytes);
                }
              });
}

void XShmScreenGrabber::send(Request *request, bool shared)
{
  xcb_connection_t *c = m_connection->get();
  const xcb_window_t root = m_connection->screen()->root;
  const Rect &a = request->area;
  const int16_t x = static_cast<int16_t>(a.left);
  const int16_t y = static_cast<int16_t>(a.top);
  const uint16_t width = static_cast<uint16_t>(a.getWidth());
  const uint16_t height = static_cast<uint16_t>(a.getHeight());
  // Only the sequence number is kept, and receive rebuilds the cookie from it. Both calls need the
  // same shared flag, since it decides the kind of the reply.
  request->sequence =
    shared ? xcb_shm_get_image(c, root, x, y, width, height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                               m_segment, static_cast<uint32_t>(request->offset))
               .sequence
           : xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, x, y, width, height, ~0u).sequence;
}

bool XShmScreenGrabber::receive(Request *request, bool shared)
{
  xcb_connection_t *c = m_connection->get();
  if (shared) {
    // With shared memory the reply carries no pixels; its arrival tells that the image is complete
    // in the segment.
    xcb_shm_get_image_reply_t *reply =
      xcb_shm_get_image_reply(c, xcb_shm_get_image_cookie_t{request->sequence}, nullptr);
    free(reply);
    return reply != nullptr;
  }
  request->reply = xcb_get_image_reply(c, xcb_get_image_cookie_t{request->sequence}, nullptr);
  // A reply shorter than expected counts as a failure, because the sink would read past its end.
  return request->reply != nullptr &&
         static_cast<size_t>(xcb_get_image_data_length(request->reply)) >= request->bytes;
}

bool XShmScreenGrabber::grab(const std::vector<Rect> &areas, const FrameBuffer &frameBuffer,
                             const AreaSink &sink)
{
  const Rect fbRect = frameBuffer.getDimension().getRect();
  std::vector<Request> requests;
  for (const Rect &requested : areas) {
    const Rect area = requested.intersection(&fbRect);
    if (!area.isEmpty()) {
      requests.push_back({area, 0,
                          bytesPerRow(area.getWidth()) * static_cast<size_t>(area.getHeight()),
                          0, nullptr});
    }
  }
  if (requests.empty()) {
    return true;
  }
  if (frameBuffer.getBitsPerPixel() != m_bitsPerPixel) {
    return false;
  }
  // One segment for the whole screen, so that it is made once; any one area fits.
  if (m_shmAvailable &&
      !attach(bytesPerRow(fbRect.getWidth()) * static_cast<size_t>(fbRect.getHeight()))) {
    m_shmAvailable = false;
  }
  const bool shared = m_shmAvailable;
  xcb_connection_t *c = m_connection->get();
  bool ok = true;
  // Batches of requests whose images fit the segment together (all of them, unless padded
  // rows make them larger than the screen).
  for (size_t first = 0; ok && first < requests.size();) {
    size_t end = first;
    size_t used = 0;
    // The first request of a batch is taken without a size check, so the loop moves on; it fits
    // because clipping keeps it no larger than the screen. Without shared memory each reply has
    // its own storage, and one batch takes all requests.
    while (end < requests.size() && (end == first || !shared || used + requests[end].bytes <= m_size)) {
      requests[end].offset = used;
      // Places start at multiples of 64: after an image of 100 bytes at offset 0, the next one
      // starts at 128.
      used += (requests[end].bytes + 63) / 64 * 64;
      send(&requests[end++], shared);
    }
    size_t received = first;
    while (ok && received < end) {
      ok = receive(&requests[received++], shared);
    }
    // The sink must be done with this batch before the next one is sent, since that one fills the
    // segment from offset 0 again. After a failure nothing of this batch is handed on, but replies
    // already received are still freed.
    for (size_t i = first; i < received; i++) {
      Request &r = requests[i];
      if (ok) {
        sink(r.area,
             shared ? static_cast<const uint8_t *>(m_address) + r.offset
                    : xcb_get_image_data(r.reply),
             bytesPerRow(r.area.getWidth()));
      }
      free(r.reply);
    }
    // Replies still to come after a failure are not wanted.
    for (size_t i = received; i < end; i++) {
      xcb_discard_reply(c, requests[i].sequence);
    }
    first = end;
  }
  return ok;
}
