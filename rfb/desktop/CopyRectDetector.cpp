/*
 * Detects a moved window by keeping the previous call's list of window rectangles and matching it
 * by window id. The first call has nothing to compare with, so it reports no move and only fills
 * the list. One lock covers the whole call, since the lists and the result are members shared by
 * the calling threads.
 */
#include "CopyRectDetector.h"

#include <cstdlib>

#include <xcb/xcb.h>

#include "platform/XConnection.h"
#include "rfb/common/AutoLock.h"

CopyRectDetector::CopyRectDetector() {}
CopyRectDetector::~CopyRectDetector() {}

void CopyRectDetector::detect(const XConnection &connection, Rect *destination, Point *source)
{
  AutoLock al(&m_lock);
  m_destination.clear();
  m_source.clear();
  xcb_connection_t *c = connection.get();
  xcb_query_tree_reply_t *tree =
    xcb_query_tree_reply(c, xcb_query_tree(c, connection.screen()->root), nullptr);
  if (tree == nullptr) {
    *destination = m_destination;
    *source = m_source;
    // The old list is kept, so the next call that succeeds compares with the last known positions.
    return;
  }
  const xcb_window_t *windows = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  // All questions first, then all answers: one round trip for the whole list.
  std::vector<xcb_get_window_attributes_cookie_t> attributes(count);
  std::vector<xcb_get_geometry_cookie_t> geometries(count);
  for (int i = 0; i < count; i++) {
    attributes[i] = xcb_get_window_attributes(c, windows[i]);
    geometries[i] = xcb_get_geometry(c, windows[i]);
  }
  // The top of the stack first, so that among moved windows of equal size the topmost wins.
  for (int i = count - 1; i >= 0; i--) {
    xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(c, attributes[i], nullptr);
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, geometries[i], nullptr);
    if (a != nullptr && g != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE) {
      const int border = g->border_width;
      const Rect r(g->x, g->y, g->x + g->width + 2 * border, g->y + g->height + 2 * border);
      // Only viewable windows are listed; one that was hidden at the previous call has no old
      // entry and does not count as moved.
      m_newList.push_back(std::make_pair(windows[i], r));
      for (const auto &previous : m_lastList) {
        if (previous.first == windows[i]) {
          const Rect &old = previous.second;
          // A window of 300 by 200 without a border that went from (100, 100) to (150, 120) gives
          // the destination (150, 120, 450, 320) and the source (100, 100). The strict comparison
          // keeps the first of two equal areas.
          if ((old.left != r.left || old.top != r.top) && r.area() > m_destination.area()) {
            m_destination = r;
            m_source.setPoint(old.left, old.top);
          }
          break;
        }
      }
    }
    free(a);
    free(g);
  }
  free(tree);
  // The swap makes this call's list the next reference, and the clear leaves an empty one to fill.
  m_lastList.swap(m_newList);
  m_newList.clear();
  *destination = m_destination;
  *source = m_source;
}
