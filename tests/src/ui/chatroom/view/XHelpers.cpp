/*
 * Asks the X server directly for window pixels and key codes, over a connection opened on first
 * use and shared by both functions.
 */
#include "XHelpers.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// One connection for the test's reads, kept for the whole run.
Display *testDisplay()
{
    static Display *display = XOpenDisplay(nullptr);
    return display;
}

} // namespace

std::vector<uint32_t> readWindow(unsigned long window, int x, int y, int width, int height)
{
    std::vector<uint32_t> pixels;
    Display *display = testDisplay();
    if (!display)
        return pixels;
    // The window must be viewable and the area within it; otherwise the server answers with a
    // BadMatch error, which Xlib's default handler turns into an exit.
    XImage *image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
    if (image) {
        pixels.reserve(static_cast<size_t>(width) * height);
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                pixels.push_back(XGetPixel(image, column, row) & 0xFFFFFF);
        XDestroyImage(image);
    }
    return pixels;
}

unsigned int keycodeOf(unsigned long keysym)
{
    Display *display = testDisplay();
    return display ? XKeysymToKeycode(display, keysym) : 0;
}
