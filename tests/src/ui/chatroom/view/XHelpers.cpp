#include "XHelpers.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

std::vector<uint32_t> readWindow(unsigned long window, int x, int y, int width, int height)
{
    std::vector<uint32_t> pixels;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return pixels;
    XImage *image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
    if (image) {
        pixels.reserve(static_cast<size_t>(width) * height);
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                pixels.push_back(XGetPixel(image, column, row) & 0xFFFFFF);
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return pixels;
}

unsigned int keycodeOf(unsigned long keysym)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    const unsigned int keycode = XKeysymToKeycode(display, keysym);
    XCloseDisplay(display);
    return keycode;
}
