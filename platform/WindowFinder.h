#ifndef PLATFORM_WINDOWFINDER_H
#define PLATFORM_WINDOWFINDER_H

#include <string>

#include <xcb/xproto.h>

class XConnection;

// Searches the screen's top-level windows.
class WindowFinder
{
public:
    // The first viewable top-level window, in stacking order from the bottom, whose title
    // (_NET_WM_NAME, else WM_NAME; under a window manager the title of the client window in
    // its frame) contains the text, ASCII letters compared without regard to case.
    // XCB_WINDOW_NONE when there is none.
    static xcb_window_t findFirstWindowByName(const XConnection &connection,
                                              const std::string &text);
};

#endif
