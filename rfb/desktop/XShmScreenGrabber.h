#ifndef RFB_DESKTOP_XSHMSCREENGRABBER_H
#define RFB_DESKTOP_XSHMSCREENGRABBER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/Rect.h"

class XConnection;

// Copies areas of the root window into a frame buffer that covers the root from its top-left
// corner, over the connection of the thread that owns the grabber. With MIT-SHM the image goes
// through one shared-memory segment private to this user (mode 0600) that is marked for
// removal as soon as the X server has attached it, so it never outlives the two processes;
// without MIT-SHM (or when attaching fails, e.g. a server on another host) GetImage is used.
// Several areas cost one wait for the server, not one each: all their requests go out before
// the first reply is awaited, each image into a place of the segment of its own.
class XShmScreenGrabber
{
public:
  // Receives one grabbed area: its pixels in the screen's format, the first of them at
  // `pixels`, rows `stride` bytes apart.
  typedef std::function<void(const Rect &area, const uint8_t *pixels, size_t stride)> AreaSink;

  explicit XShmScreenGrabber(XConnection *connection);
  ~XShmScreenGrabber();

  // Copies the area (clipped to the frame buffer) from the root window into the same place of
  // the frame buffer, whose pixel format must be the screen's. False when the server refused
  // or the connection failed.
  bool grab(const Rect &area, FrameBuffer *frameBuffer);
  // Grabs the areas (clipped to the frame buffer, whose pixel format must be the screen's) and
  // hands each to the sink, in their order; the frame buffer itself is not written. False when
  // the server refused or the connection failed (areas before the failure may have reached
  // the sink).
  bool grab(const std::vector<Rect> &areas, const FrameBuffer &frameBuffer, const AreaSink &sink);
  bool usesSharedMemory() const { return m_shmAvailable; }

  // Bytes per row of a Z-pixmap image of that width at the depth of the root window.
  size_t bytesPerRow(int width) const;

private:
  bool attach(size_t bytes);
  void detach();
  // An area asked for, and the place its image goes to in the segment.
  struct Request
  {
    Rect area;
    size_t offset;
    size_t bytes;
    unsigned int sequence;
    xcb_get_image_reply_t *reply;  // without shared memory, until handed on
  };
  void send(Request *request, bool shared);
  bool receive(Request *request, bool shared);

  XShmScreenGrabber(const XShmScreenGrabber &) = delete;
  XShmScreenGrabber &operator=(const XShmScreenGrabber &) = delete;

  XConnection *m_connection;
  bool m_shmAvailable;
  xcb_shm_seg_t m_segment;
  void *m_address;
  size_t m_size;
  int m_bitsPerPixel;
  int m_scanlinePad;
};

#endif
