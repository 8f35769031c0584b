#ifndef RFB_SERVER_DESKTOP_H
#define RFB_SERVER_DESKTOP_H

#include <cstdint>

#include "rfb/common/Dimension.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/PixelFormat.h"
#include "rfb/common/Rect.h"
#include "rfb/common/Region.h"
#include "rfb/common/StringStorage.h"

// The shared desktop as the RFB server sees it. The client manager owns it (made by a
// DesktopFactory when the first peer is authorised, deleted after the last one has gone).
// Threads that call in: each client's dispatcher thread (input, clipboard, update requests),
// each update sender thread (frameBufferFormat, copyIntoClientFrameBuffer) and each client's own
// thread (frameBufferFormat, toScreenRect). Every operation must therefore be thread-safe. The
// desktop reports to the manager from its own threads through the listeners it was made with.
class Desktop
{
public:
  // An X window id (XCB_WINDOW_NONE, 0, for none).
  typedef uint32_t WindowId;

  virtual ~Desktop() {}

  // A peer asked for the rectangle (frame-buffer coordinates); incremental false means the
  // whole rectangle is wanted again.
  virtual void onClientWantsUpdate(const Rect *rect, bool incremental) = 0;
  // The name of the shared desktop (the X display) and the user who shares it.
  virtual void currentUserAndDesktop(StringStorage *desktopName, StringStorage *userName) = 0;
  // Size and pixel format of the desktop frame buffer.
  virtual void frameBufferFormat(Dimension *size, PixelFormat *format) = 0;
  // The primary monitor in frame-buffer coordinates.
  virtual void primaryScreenRect(Rect *out) = 0;
  // Converts a screen rectangle into frame-buffer coordinates, in place.
  virtual void toScreenRect(Rect *rect) = 0;
  // Monitor number `number` (1 is the first; a number past the last gives the empty rectangle).
  virtual void displayRect(Rect *out, uint8_t number) = 0;
  // The window's rectangle in frame-buffer coordinates; BrokenHandleException when the window
  // is gone.
  virtual void windowRect(WindowId window, Rect *out) = 0;
  // The first viewable top-level window whose title contains the text; 0 when none.
  virtual WindowId findWindowByName(const StringStorage *name) = 0;
  // Where the top-level windows of the process (by _NET_WM_PID) can be seen.
  virtual void applicationRegion(unsigned int processId, Region *out) = 0;
  // Input of a peer that has control; the desktop injects it.
  virtual void setKeyboardEvent(uint32_t keySym, bool down) = 0;
  virtual void setMouseEvent(uint16_t x, uint16_t y, uint8_t buttonMask) = 0;
  virtual void setClipboardText(const StringStorage *text) = 0;
  // Copies the region (view-port coordinates) of the view port into the client's frame
  // buffer. When that buffer does not have the view port's size and the desktop's pixel
  // format, it is reshaped instead (contents undefined) and false is returned.
  virtual bool copyIntoClientFrameBuffer(FrameBuffer *clientFrameBuffer, const Region *region,
                                         const Rect *viewPort) = 0;
};

#endif
