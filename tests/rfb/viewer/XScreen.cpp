/*
 * Paints test patterns on an X server's root window and reads the window back as plain pixel
 * values. Both directions use the default screen and its visual, so what image() returns is in the
 * server's own pixel layout. The display connection opens in the constructor and may be null, so
 * callers check isOpen() before painting or reading.
 */
#include "XScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

XScreen::XScreen(const std::string &displayName)
  : m_display(XOpenDisplay(displayName.c_str()))
{
}

XScreen::~XScreen()
{
  if (m_display != nullptr) {
    XCloseDisplay(static_cast<Display *>(m_display));
  }
}

void XScreen::paint(int x0, int y0, int w, int h, int seed, bool noise)
{
  Display *display = static_cast<Display *>(m_display);
  int screen = DefaultScreen(display);
  Visual *visual = DefaultVisual(display, screen);
  int depth = DefaultDepth(display, screen);
  XImage *image = XCreateImage(display, visual, depth, ZPixmap, 0, nullptr, w, h, 32, 0);
  // Allocated after XCreateImage because Xlib works out bytes_per_line there; it must come from
  // malloc or calloc, as XDestroyImage frees it.
  image->data = static_cast<char *>(calloc(image->bytes_per_line, h));
  uint32_t state = static_cast<uint32_t>(seed) * 2654435761u + 7;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      unsigned long v;
      // Noise fills every third 6x4 block along a row: with seed 1, the top row's first noisy
      // block starts at x = 12.
      if (noise && ((x / 6) + (y / 4) + seed) % 3 == 0) {
        state = state * 1103515245u + 12345u;
        v = state >> 7;
      } else {
        v = ((x / 10) * 50 + seed * 30) << 16 | ((y / 7) * 35) << 8 | ((x + y) / 9) * 25;
      }
      XPutPixel(image, x, y, v & (visual->red_mask | visual->green_mask | visual->blue_mask));
    }
  }
  Window root = RootWindow(display, screen);
  GC gc = XCreateGC(display, root, 0, nullptr);
  // Without this, child windows would clip the drawing.
  XSetSubwindowMode(display, gc, IncludeInferiors);
  XPutImage(display, root, gc, image, 0, 0, x0, y0, w, h);
  XFreeGC(display, gc);
  XDestroyImage(image);
  XSync(display, False);
}

std::vector<uint32_t> XScreen::image(int width, int height)
{
  Display *display = static_cast<Display *>(m_display);
  int screen = DefaultScreen(display);
  XImage *image = XGetImage(display, RootWindow(display, screen), 0, 0, width, height,
                            AllPlanes, ZPixmap);
  std::vector<uint32_t> pixels;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)));
    }
  }
  XDestroyImage(image);
  return pixels;
}
