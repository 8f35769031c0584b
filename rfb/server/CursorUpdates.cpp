/*
 * Decides for each update how one client learns of the cursor: as a position, as a shape, or
 * painted into the pixels. For a painted cursor, process saves the pixels below it and overlays
 * the shape, and restoreFrameBuffer later puts them back from m_saved. Without that call the
 * cursor would stay in the buffer and could be saved as background by the next update.
 */
#include "rfb/server/CursorUpdates.h"

#include <chrono>

#include "rfb/common/AutoLock.h"

namespace {
uint64_t systemMillis()
{
  using namespace std::chrono;
  return static_cast<uint64_t>(
    duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}
} // namespace

CursorUpdates::CursorUpdates(LogWriter *log, std::function<uint64_t()> clock)
  : m_log(log), m_clock(clock ? clock : systemMillis), m_lastClientPointer(0),
    m_serverDraws(false)
{
}

void CursorUpdates::setShape(const CursorShape *shape)
{
  if (shape == nullptr) {
    return;
  }
  AutoLock al(&m_lock);
  m_shape.clone(shape);
}

void CursorUpdates::noteClientPointer()
{
  AutoLock al(&m_lock);
  m_lastClientPointer = m_clock();
}

Point CursorUpdates::getReportedPosition()
{
  AutoLock al(&m_lock);
  return m_reported;
}

Rect CursorUpdates::getDrawnRect()
{
  AutoLock al(&m_lock);
  if (!m_serverDraws) {
    return Rect();
  }
  Dimension d = m_saved.getDimension();
  return Rect(m_savedAt.x, m_savedAt.y, m_savedAt.x + d.width, m_savedAt.y + d.height);
}

void CursorUpdates::process(const EncodeOptions &options, UpdateContainer *u,
                            bool fullRequested, const Rect &viewPort, FrameBuffer *clientFb,
                            CursorShape *shapeOut)
{
  AutoLock al(&m_lock);
  const bool rc = options.richCursorEnabled();
  const bool pp = options.pointerPosEnabled();
  bool posChanged = false;
  if (u->cursorPosChanged) {
    m_log->debug(L"Checking cursor position");
    int x = u->cursorPos.x - viewPort.left;
    int y = u->cursorPos.y - viewPort.top;
    // Clamped to the view port: with left 100 and width 800, a cursor at 950 gives 850 and becomes
    // 799. The outer max makes 0 win when the view port is empty.
    x = std::max(0, std::min(x, viewPort.getWidth() - 1));
    y = std::max(0, std::min(y, viewPort.getHeight() - 1));
    Point position(x, y);
    if (position == m_reported) {
      u->cursorPosChanged = false;
    } else {
      posChanged = true;
      // A move within 1000 ms of the client's own pointer event is not echoed, and m_reported
      // stays as it was. By the system clock the initial 0 lies far in the past, so a client that
      // has sent no event does not count as recent.
      if (rc && m_clock() - m_lastClientPointer <= 1000) {
        // The viewer's own pointer moves it.
        u->cursorPosChanged = false;
      } else {
        m_reported = position;
      }
    }
  }
  bool startsDrawing = false;
  if (!rc && !pp) {
    // The client shows no cursor of its own: draw it into its frame buffer.
    m_serverDraws = true;
    drawCursor(u, clientFb);
  }
  if (!rc) {
    u->cursorPosChanged = false;
    u->cursorShapeChanged = false;
  } else if (pp) {
    if (fullRequested) {
      u->cursorPosChanged = true;
    }
  } else {
    // This client takes shapes but no positions, so a move that is not its own can only be shown
    // by drawing. Once its own pointer moves the cursor, drawing stops. Either switch sets x,
    // which makes a shape go out.
    bool x = false;
    if (u->cursorPosChanged && !m_serverDraws) {
      m_serverDraws = true;
      x = true;
      startsDrawing = true;
    } else if (!u->cursorPosChanged && posChanged && m_serverDraws) {
      m_serverDraws = false;
      x = true;
      Rect drawn(m_savedAt.x, m_savedAt.y, m_savedAt.x + m_saved.getDimension().width,
                 m_savedAt.y + m_saved.getDimension().height);
      clientFb->copyFrom(&drawn, &m_saved, 0, 0);
      u->changedRegion.addRect(&drawn);
    }
    if (m_serverDraws) {
      drawCursor(u, clientFb);
      u->cursorShapeChanged = x;
    } else {
      u->cursorShapeChanged = u->cursorShapeChanged || x;
    }
    u->cursorPosChanged = false;
  }
  if (rc && fullRequested) {
    u->cursorShapeChanged = true;
  }
  if (u->cursorShapeChanged) {
    shapeOut->clone(&m_shape);
    // The client gets an empty shape when drawing starts, or it would show two cursors.
    if (startsDrawing) {
      shapeOut->resetToEmpty();
    }
  }
}

void CursorUpdates::drawCursor(UpdateContainer *u, FrameBuffer *clientFb)
{
  // The caller holds m_lock. The old place must be taken before m_savedAt and m_saved are
  // overwritten, so that the client repaints what the cursor covered there.
  Dimension savedSize = m_saved.getDimension();
  Rect old(m_savedAt.x, m_savedAt.y, m_savedAt.x + savedSize.width,
           m_savedAt.y + savedSize.height);
  u->changedRegion.addRect(&old);
  Point hot = m_shape.getHotSpot();
  Dimension size = m_shape.getDimension();
  // The hot spot, not the corner, lies on the position: at (10, 10) with a hot spot of (3, 2), the
  // corner is (7, 8).
  m_savedAt.setPoint(m_reported.x - hot.x, m_reported.y - hot.y);
  Rect place(m_savedAt.x, m_savedAt.y, m_savedAt.x + size.width, m_savedAt.y + size.height);
  PixelFormat pf = clientFb->getPixelFormat();
  m_saved.setProperties(&size, &pf);
  // Save what lies under the cursor (parts outside the buffer stay unused).
  Rect whole = size.getRect();
  m_saved.copyFrom(&whole, clientFb, m_savedAt.x, m_savedAt.y);
  if (!size.isEmpty() && m_shape.getPixelFormat() == pf && m_shape.getMask() != nullptr) {
    clientFb->overlay(&place, m_shape.getPixels(), 0, 0, m_shape.getMask());
  }
  // The cursor is shown at its new place, so that place goes out with this update.
  u->changedRegion.addRect(&place);
}

void CursorUpdates::restoreFrameBuffer(FrameBuffer *clientFb)
{
  AutoLock al(&m_lock);
  if (!m_serverDraws) {
    return;
  }
  Dimension d = m_saved.getDimension();
  Rect drawn(m_savedAt.x, m_savedAt.y, m_savedAt.x + d.width, m_savedAt.y + d.height);
  clientFb->copyFrom(&drawn, &m_saved, 0, 0);
}
