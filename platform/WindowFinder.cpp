/*
 * Finds a window by part of its title, asking the X server with blocking requests. The search
 * walks the root's children in the order the server lists them, skips those not viewable, takes a
 * title from the window or else from its direct children, and compares in lower case. A failed
 * reply about a window reads as no title, no children or not viewable, so a window that vanishes
 * during the search is passed over.
 */
#include "platform/WindowFinder.h"

#include "platform/XConnection.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

template <typename T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

// Titles are read up to this many bytes.
const uint32_t MaxTitleBytes = 1024;

// Changes A to Z only, so the bytes of multi-byte UTF-8 characters pass through untouched and the
// locale plays no part.
std::string lowerAscii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

std::string readTextProperty(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property)
{
    // The request counts its length in 32-bit units: 1024 / 4 = 256 units cap a title at 1024
    // bytes, and a longer one is cut there.
    XReply<xcb_get_property_reply_t> reply(
        ::xcb_get_property_reply(
            c, ::xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                  MaxTitleBytes / 4),
            nullptr),
        &std::free);
    // A property that the window lacks comes back with format 0, so it gives the empty text too.
    if (!reply || reply->format != 8)
        return std::string();
    return std::string(static_cast<const char *>(::xcb_get_property_value(reply.get())),
                       static_cast<size_t>(::xcb_get_property_value_length(reply.get())));
}

std::vector<xcb_window_t> children(xcb_connection_t *c, xcb_window_t window)
{
    XReply<xcb_query_tree_reply_t> tree(
        ::xcb_query_tree_reply(c, ::xcb_query_tree(c, window), nullptr), &std::free);
    if (!tree)
        return {};
    const xcb_window_t *first = ::xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(first, first + ::xcb_query_tree_children_length(tree.get()));
}

bool isViewable(xcb_connection_t *c, xcb_window_t window)
{
    XReply<xcb_get_window_attributes_reply_t> attributes(
        ::xcb_get_window_attributes_reply(c, ::xcb_get_window_attributes(c, window), nullptr),
        &std::free);
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

} // namespace

xcb_window_t WindowFinder::findFirstWindowByName(const XConnection &connection,
                                                 const std::string &text)
{
    xcb_connection_t *c = connection.get();
    const xcb_atom_t netWmName = connection.internAtom("_NET_WM_NAME");
    const std::string wanted = lowerAscii(text);
    auto titleOf = [&](xcb_window_t window) {
        std::string title = readTextProperty(c, window, netWmName);
        return title.empty() ? readTextProperty(c, window, XCB_ATOM_WM_NAME) : title;
    };
    for (xcb_window_t top : children(c, connection.screen()->root)) {
        if (!isViewable(c, top))
            continue;
        std::string title = titleOf(top);
        // A window manager's frame: the client's title is on its child.
        for (xcb_window_t child : title.empty() ? children(c, top) : std::vector<xcb_window_t>()) {
            title = titleOf(child);
            if (!title.empty())
                break;
        }
        // An empty search text is found at position 0 and so matches the first viewable window
        // with a title. The top-level window is returned even when the title came from its child.
        if (!title.empty() && lowerAscii(title).find(wanted) != std::string::npos)
            return top;
    }
    return XCB_WINDOW_NONE;
}
