/*
 * Answers each question with fresh requests to the X server and keeps no state between calls.
 * Every request waits for its reply, which xcb allocates with malloc and which is released here
 * with free(). Windows can vanish between two requests, so a null reply is an expected result:
 * windowRect() turns it into an exception, and applicationRegion(), which builds on windowRect(),
 * skips such a window.
 */
#include "DesktopGeometry.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include "platform/XConnection.h"
#include "rfb/common/BrokenHandleException.h"

namespace {

// The _NET_WM_PID of the window, or 0.
uint32_t windowPid(const XConnection &connection, xcb_atom_t pidAtom, xcb_window_t window)
{
  xcb_connection_t *c = connection.get();
  xcb_get_property_reply_t *reply = xcb_get_property_reply(
    c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
  uint32_t pid = 0;
  // A window without the property still gives a reply, with format 0 and no data, so format and
  // length are tested before the four bytes are read.
  if (reply != nullptr && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
    pid = *static_cast<uint32_t *>(xcb_get_property_value(reply));
  }
  free(reply);
  return pid;
}

std::vector<xcb_window_t> children(xcb_connection_t *c, xcb_window_t window)
{
  std::vector<xcb_window_t> out;
  xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
  if (tree != nullptr) {
    xcb_window_t *list = xcb_query_tree_children(tree);
    // The list lies inside the reply, so it is copied before the reply is freed. A window that is
    // gone gives an empty list.
    out.assign(list, list + xcb_query_tree_children_length(tree));
    free(tree);
  }
  return out;
}

} // namespace

Rect DesktopGeometry::primaryMonitor(const XConnection &connection)
{
  xcb_connection_t *c = connection.get();
  xcb_screen_t *screen = connection.screen();
  // The whole screen is the answer when RandR is absent, the request fails or no monitor is
  // listed.
  Rect result(0, 0, screen->width_in_pixels, screen->height_in_pixels);
  const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (ext == nullptr || !ext->present) {
    return result;
  }
  xcb_randr_get_monitors_reply_t *monitors =
    xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr);
  if (monitors == nullptr) {
    return result;
  }
  bool first = true;
  for (xcb_randr_monitor_info_iterator_t it = xcb_randr_get_monitors_monitors_iterator(monitors);
       it.rem; xcb_randr_monitor_info_next(&it)) {
    const Rect r(it.data->x, it.data->y, it.data->x + it.data->width,
                 it.data->y + it.data->height);
    // The first monitor is a provisional answer that a primary one replaces. With A plain and B
    // primary the result is A, then B, and the loop ends.
    if (it.data->primary || first) {
      result = r;
    }
    if (it.data->primary) {
      break;
    }
    first = false;
  }
  free(monitors);
  return result;
}

Rect DesktopGeometry::windowRect(const XConnection &connection, uint32_t window)
{
  xcb_connection_t *c = connection.get();
  xcb_get_geometry_reply_t *geometry =
    xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  xcb_translate_coordinates_reply_t *position =
    geometry == nullptr ? nullptr
                        : xcb_translate_coordinates_reply(
                            c, xcb_translate_coordinates(c, window, connection.screen()->root, 0, 0),
                            nullptr);
  // Either reply may be missing, and free() accepts null, so one path covers both cases.
  if (geometry == nullptr || position == nullptr) {
    free(geometry);
    free(position);
    throw BrokenHandleException(L"The window does not exist");
  }
  // The translated point is the window's inner corner, inside the border, so the border is added
  // on all four sides. Position (100, 50), size 300x200 and border 2 give (98, 48) to (402, 252).
  const int border = geometry->border_width;
  Rect r(position->dst_x - border, position->dst_y - border,
         position->dst_x + geometry->width + border, position->dst_y + geometry->height + border);
  free(geometry);
  free(position);
  return r;
}

void DesktopGeometry::applicationRegion(const XConnection &connection, unsigned int processId,
                                        Region *out)
{
  out->clear();
  xcb_connection_t *c = connection.get();
  const xcb_atom_t pidAtom = connection.internAtom("_NET_WM_PID");
  // Bottom to top: a window of the process adds its area, any other covers what lies below.
  for (xcb_window_t window : children(c, connection.screen()->root)) {
    xcb_get_window_attributes_reply_t *attributes =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    // A window that is not viewable shows nothing, so it neither adds area nor covers the windows
    // below.
    const bool viewable =
      attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attributes);
    if (!viewable) {
      continue;
    }
    Rect r;
    // The window may have been closed since the list was read; the rest of the region is still
    // valid without it.
    try {
      r = windowRect(connection, window);
    } catch (const BrokenHandleException &) {
      continue;
    }
    bool owned = windowPid(connection, pidAtom, window) == processId;
    if (!owned) {
      // Window managers put a client window inside a frame of their own, which need not carry the
      // process id, so the direct children are tested too. The area used is still that of the
      // whole frame.
      for (xcb_window_t child : children(c, window)) {
        if (windowPid(connection, pidAtom, child) == processId) {
          owned = true;
          break;
        }
      }
    }
    Region area(r);
    // The order of the windows decides the result. An owned window spanning x 0 to 100, then a
    // foreign one above it from 50 to 150 with the same height, leaves 0 to 50.
    if (owned) {
      out->add(&area);
    } else {
      out->subtract(&area);
    }
  }
}

std::string DesktopGeometry::userName()
{
  struct passwd entry;
  struct passwd *found = nullptr;
  char buffer[4096];
  // A return of 0 with a null result means that the user has no entry. The name points into the
  // local buffer, so it is copied into the returned string; failure gives an empty one.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::string();
}
