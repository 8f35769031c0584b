#ifndef RFB_VIEWER_CURSORPAINTER_H
#define RFB_VIEWER_CURSORPAINTER_H

#include "rfb/common/CursorShape.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/Point.h"
#include "rfb/common/Rect.h"

#include <cstdint>
#include <vector>

// Draws the remote cursor into the shown frame buffer just while the window copies it, and
// restores the pixels underneath afterwards. setCursorImage, showCursor and hideCursor are
// called with the frame-buffer lock held; moveCursor may come from any thread.
class CursorPainter
{
public:
  CursorPainter(FrameBuffer *fb, LogWriter *logWriter);
  virtual ~CursorPainter();

  // pixels: width x height pixels in the frame buffer's format; mask: ((width + 7) / 8) x
  // height bytes, most significant bit first.
  void setCursorImage(const Point &hotSpot, uint16_t width, uint16_t height,
                      const std::vector<uint8_t> &pixels, const std::vector<uint8_t> &mask);
  void moveCursor(const Point &position);

  // Draws the cursor; the rectangle it covers, or an empty one.
  Rect showCursor();
  // Restores the pixels under a drawn cursor; the rectangle restored, or an empty one.
  Rect hideCursor();
  // The cursor's rectangle at the current position.
  Rect getCursorRect();

private:
  LogWriter *m_logWriter;
  FrameBuffer *m_fb;
  LocalMutex m_lock;
  CursorShape m_cursor;
  Point m_hotSpot;
  Point m_pointerPosition;
  Point m_lastPosition;
  FrameBuffer m_cursorOverlay;
  bool m_isExist;
  bool m_pointerPosKnown;
};

#endif
