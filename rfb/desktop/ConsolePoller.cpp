/*
 * Runs a thread with its own X connection that looks for changes in the focused top-level window.
 * In each round it finds the window's rectangle, grabs that area into the screen buffer and
 * compares it with the backup buffer under the frame-buffer lock. Differing tiles go to the update
 * keeper first, then the listener is told. The loop ends on a stop request, a lost connection or
 * an Exception.
 */
#include "ConsolePoller.h"

#include "platform/XConnection.h"
#include "rfb/common/AutoLock.h"
#include "rfb/common/Exception.h"

#include "ChangedTiles.h"

#include <cstdlib>
#include <memory>

namespace {
// xcb replies are allocated with malloc and belong to the caller, hence free as the deleter.
template <class T> using XReply = std::unique_ptr<T, decltype(&std::free)>;
} // namespace

ConsolePoller::ConsolePoller(UpdateKeeper *updateKeeper, UpdateListener *updateListener,
                             ScreenGrabber *screenGrabber, FrameBuffer *backupFrameBuffer,
                             LocalMutex *frameBufferLock, LogWriter *log,
                             const std::string &displayName)
  : UpdateDetector(updateKeeper, updateListener),
    m_screenGrabber(screenGrabber),
    m_backupFrameBuffer(backupFrameBuffer),
    m_frameBufferLock(frameBufferLock),
    m_log(log),
    m_displayName(displayName)
{
}

ConsolePoller::~ConsolePoller()
{
  // The thread uses this object's members, so it has to finish before they are destroyed.
  terminate();
  wait();
}

void ConsolePoller::wakeForStop()
{
  // Cuts the pause between rounds short, so that the loop tests stopRequested at once.
  m_intervalWaiter.notify();
}

Rect ConsolePoller::focusedWindowRect(XConnection *connection)
{
  xcb_connection_t *c = connection->get();
  const xcb_window_t root = connection->screen()->root;
  XReply<xcb_get_input_focus_reply_t> focus(
      ::xcb_get_input_focus_reply(c, ::xcb_get_input_focus(c), nullptr), &std::free);
  if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
      focus->focus == root) {
    return Rect();
  }
  // Climb to the child of the root that holds the focused window.
  xcb_window_t window = focus->focus;
  // Each step up costs a round trip to the server, and the window tree can change in between; the
  // bound of 64 keeps the climb finite.
  for (int depth = 0; depth < 64; depth++) {
    XReply<xcb_query_tree_reply_t> tree(::xcb_query_tree_reply(c, ::xcb_query_tree(c, window),
                                                               nullptr),
                                        &std::free);
    if (!tree) {
      return Rect();
    }
    if (tree->parent == root || tree->parent == XCB_NONE) {
      break;
    }
    window = tree->parent;
  }
  XReply<xcb_get_window_attributes_reply_t> attributes(
      ::xcb_get_window_attributes_reply(c, ::xcb_get_window_attributes(c, window), nullptr),
      &std::free);
  if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
    return Rect();
  }
  XReply<xcb_get_geometry_reply_t> geometry(
      ::xcb_get_geometry_reply(c, ::xcb_get_geometry(c, window), nullptr), &std::free);
  if (!geometry) {
    return Rect();
  }
  // X gives the position of the border's outer corner but a width without the border. With x 100,
  // width 300 and border 2, the right edge is 404.
  const int border = geometry->border_width;
  return Rect(geometry->x, geometry->y, geometry->x + geometry->width + 2 * border,
              geometry->y + geometry->height + 2 * border);
}

void ConsolePoller::execute()
{
  m_log->info(L"console poller thread id = %d", currentThreadId());
  std::unique_ptr<XConnection> connection = connectToX(m_displayName, m_log, L"console poller");
  if (!connection) {
    return;
  }
  try {
    while (!stopRequested()) {
      if (!connection->isAlive()) {
        m_log->error(L"The console poller has lost its X connection");
        return;
      }
      Region changed;
      Rect windowRect = focusedWindowRect(connection.get());
      if (!windowRect.isEmpty()) {
        AutoLock al(m_frameBufferLock);
        Rect origin = m_screenGrabber->getScreenRect();
        // Turns root-window coordinates into buffer coordinates: with the captured screen starting
        // at x 1920, a window at 2000 lands at 80.
        windowRect.move(-origin.left, -origin.top);
        FrameBuffer *screen = m_screenGrabber->getScreenBuffer();
        // The layouts are compared under the same lock as the grab and the tile comparison, so all
        // three work on the same pair of buffers.
        if (ChangedTiles::sameLayout(screen, m_backupFrameBuffer) &&
            m_screenGrabber->grab(&windowRect)) {
          ChangedTiles::add(windowRect, screen, m_backupFrameBuffer, &changed);
        }
      }
      // Reported after the lock is released, so the keeper and the listener are not called while
      // this thread holds the frame buffer.
      if (!changed.isEmpty()) {
        m_updateKeeper->addChangedRegion(changed);
        m_updateListener->onScreenChanged();
      }
      m_intervalWaiter.waitForEvent(POLL_INTERVAL_MS);
    }
  } catch (const Exception &e) {
    m_log->error(L"The console poller has failed: %s", e.getMessage());
  }
}
