#ifndef RFB_DESKTOP_XSHMSCREENGRABBER_H
#define RFB_DESKTOP_XSHMSCREENGRABBER_H

#include <cstddef>
#include <cstdint>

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
class XShmScreenGrabber
{
public:
  explicit XShmScreenGrabber(XConnection *connection);
  ~XShmScreenGrabber();

  // Copies the area (clipped to the frame buffer) from the root window into the same place of
  // the frame buffer, whose pixel format must be the screen's. False when the server refused
  // or the connection failed.
  bool grab(const Rect &area, FrameBuffer *frameBuffer);
  bool usesSharedMemory() const { return m_shmAvailable; }

  // Bytes per row of a Z-pixmap image of that width at the depth of the root window.
  size_t bytesPerRow(int width) const;

private:
  bool attach(size_t bytes);
  void detach();
  void copyRows(const uint8_t *data, const Rect &area, FrameBuffer *frameBuffer) const;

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
