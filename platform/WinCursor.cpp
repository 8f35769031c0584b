/*
 * Asks the X server for the pointer in one round trip. xcb allocates the reply with malloc, hence
 * std::free; on failure x and y stay untouched.
 */
#include "platform/WinCursor.h"

#include "platform/XConnection.h"

#include <cstdlib>
#include <memory>

bool WinCursor::getCursorPos(const XConnection &connection, int *x, int *y)
{
    xcb_connection_t *c = connection.get();
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
        ::xcb_query_pointer_reply(c, ::xcb_query_pointer(c, connection.screen()->root), nullptr),
        &std::free);
    if (!reply || !reply->same_screen)
        return false;
    *x = reply->root_x;
    *y = reply->root_y;
    return true;
}
