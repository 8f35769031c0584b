/*
 * Acts on an X server over a single Xlib connection, opened by the constructor and closed by the
 * destructor. A failed open leaves m_display null, so callers must check isOpen() before using
 * anything else. Methods that draw, make windows, move the pointer or resize the screen end with
 * XSync, so the server has processed their requests on return and a test can look at the result
 * over another connection. Pointer and cursor queries wait for the server's reply anyway. The
 * windows last as long as the connection.
 */
#include "XClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {
Display *dpy(void *display)
{
  return static_cast<Display *>(display);
}

// Scales an 8-bit colour value to the width of a visual's mask and moves it into place; adding 127
// rounds to the nearest step. For mask 0xf800 the shift is 11 and max is 31, so 128 becomes (128 *
// 31 + 127) / 255 = 16, placed as 0x8000. With an 8-bit mask the value stays unchanged.
unsigned long channel(uint32_t value, unsigned long mask)
{
  // An empty mask has no set bit, and the loop below would never find one.
  if (mask == 0) {
    return 0;
  }
  int shift = 0;
  while (!((mask >> shift) & 1)) {
    shift++;
  }
  const unsigned long max = mask >> shift;
  return ((value * max + 127) / 255) << shift;
}
} // namespace

XClient::XClient(const std::string &displayName) : m_display(XOpenDisplay(displayName.c_str()))
{
}

XClient::~XClient()
{
  if (m_display != nullptr) {
    XCloseDisplay(dpy(m_display));
  }
}

void XClient::fill(int x, int y, int width, int height, uint32_t rgb)
{
  Display *display = dpy(m_display);
  const int screen = DefaultScreen(display);
  Visual *visual = DefaultVisual(display, screen);
  const Window root = RootWindow(display, screen);
  GC gc = XCreateGC(display, root, 0, nullptr);
  // By default, drawing on the root is clipped by its child windows; this mode paints over them.
  XSetSubwindowMode(display, gc, IncludeInferiors);
  XSetForeground(display, gc,
                 channel((rgb >> 16) & 0xff, visual->red_mask) |
                     channel((rgb >> 8) & 0xff, visual->green_mask) |
                     channel(rgb & 0xff, visual->blue_mask));
  XFillRectangle(display, root, gc, x, y, width, height);
  XFreeGC(display, gc);
  XSync(display, False);
}

unsigned long XClient::createWindow(int x, int y, int width, int height, unsigned long parent)
{
  Display *display = dpy(m_display);
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes;
  // Keeps a window manager from moving or decorating the window, so it stays exactly at the area
  // asked for.
  attributes.override_redirect = True;
  // The server paints this background itself when the window appears, so no Expose event has to be
  // handled.
  attributes.background_pixel = WhitePixel(display, screen);
  const Window window = XCreateWindow(display, parent != 0 ? parent : RootWindow(display, screen),
                                      x, y, width, height, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect | CWBackPixel,
                                      &attributes);
  XMapRaised(display, window);
  XSync(display, False);
  return window;
}

void XClient::focus(unsigned long window)
{
  Display *display = dpy(m_display);
  // A window must be viewable to take the focus, so it has to be mapped first, as createWindow
  // does. If it later disappears, the focus goes back to following the pointer.
  XSetInputFocus(display, window != 0 ? window : PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
}

void XClient::createWindowWithCursor(int x, int y, int width, int height, unsigned int fontShape)
{
  Display *display = dpy(m_display);
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes;
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(display, screen);
  const Window window = XCreateWindow(display, RootWindow(display, screen), x, y, width, height,
                                      0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel, &attributes);
  // Set before mapping, so the window never shows with an inherited cursor.
  XDefineCursor(display, window, XCreateFontCursor(display, fontShape));
  XMapRaised(display, window);
  XSync(display, False);
}

void XClient::createWindowWithArgbCursor(int x, int y, int width, int height,
                                         const std::vector<uint32_t> &argb, int cursorWidth,
                                         int cursorHeight, int hotX, int hotY)
{
  Display *display = dpy(m_display);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  XRenderPictFormat *format = XRenderFindStandardFormat(display, PictStandardARGB32);
  // Depth 32 matches the ARGB32 picture format; a pixmap of the screen's usual depth would have no
  // room for alpha.
  const Pixmap pixmap = XCreatePixmap(display, root, cursorWidth, cursorHeight, 32);
  XImage *image = XCreateImage(display, nullptr, 32, ZPixmap, 0, nullptr, cursorWidth,
                               cursorHeight, 32, 0);
  // The image is created without data because Xlib works out bytes_per_line first: a 16 by 16
  // cursor has 64 bytes a row, 1024 in all. The block must come from the C allocator, since
  // XDestroyImage frees it along with the image.
  image->data = static_cast<char *>(calloc(image->bytes_per_line, cursorHeight));
  for (int cy = 0; cy < cursorHeight; cy++) {
    for (int cx = 0; cx < cursorWidth; cx++) {
      // The vector must hold at least cursorWidth * cursorHeight words, row by row: with width 16,
      // pixel (3, 2) is word 35.
      XPutPixel(image, cx, cy, argb[cy * cursorWidth + cx]);
    }
  }
  // Made for the pixmap and not the root, because a graphics context only works on drawables of
  // the same depth.
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, cursorWidth, cursorHeight);
  XFreeGC(display, gc);
  XDestroyImage(image);
  const Picture picture = XRenderCreatePicture(display, pixmap, format, 0, nullptr);
  const Cursor cursor = XRenderCreateCursor(display, picture, hotX, hotY);
  // The cursor exists by now and no longer needs the picture or pixmap it was built from.
  XRenderFreePicture(display, picture);
  XFreePixmap(display, pixmap);

  XSetWindowAttributes attributes;
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display, screen);
  const Window window = XCreateWindow(display, root, x, y, width, height, 0, CopyFromParent,
                                      InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel, &attributes);
  XDefineCursor(display, window, cursor);
  XMapRaised(display, window);
  XSync(display, False);
}

void XClient::fakeMotion(int x, int y)
{
  // Screen -1 means the one the pointer is already on; the coordinates are absolute.
  XTestFakeMotionEvent(dpy(m_display), -1, x, y, CurrentTime);
  XSync(dpy(m_display), False);
}

bool XClient::deviceMotion(const std::string &deviceName, int x, int y)
{
  Display *display = dpy(m_display);
  int count = 0;
  XDeviceInfo *devices = XListInputDevices(display, &count);
  XID id = 0;
  bool found = false;
  for (int i = 0; i < count; i++) {
    if (deviceName == devices[i].name) {
      // The id is copied because the list is freed before the device is opened. If several devices
      // share the name, the last one is used.
      id = devices[i].id;
      found = true;
    }
  }
  XFreeDeviceList(devices);
  if (!found) {
    return false;
  }
  XDevice *device = XOpenDevice(display, id);
  if (device == nullptr) {
    return false;
  }
  int axes[2] = {x, y};
  // False marks the values as absolute, and they fill two axes starting at axis 0.
  XTestFakeDeviceMotionEvent(display, device, False, 0, axes, 2, CurrentTime);
  XSync(display, False);
  XCloseDevice(display, device);
  return true;
}

void XClient::pointer(int *x, int *y)
{
  Display *display = dpy(m_display);
  Window root;
  Window child;
  int winX;
  int winY;
  unsigned int mask;
  // The position is relative to the root window; Xlib requires the other outputs, which are
  // dropped.
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, x, y, &winX, &winY, &mask);
}

void XClient::resizeScreen(int width, int height)
{
  // The monitor first takes a mode of the new size; the screen can then shrink to it.
  Display *display = dpy(m_display);
  const Window root = DefaultRootWindow(display);
  XRRScreenResources *resources = XRRGetScreenResources(display, root);
  std::string name = std::to_string(width) + "x" + std::to_string(height) + "-test";
  XRRModeInfo info = {};
  info.width = width;
  info.height = height;
  info.hTotal = width;
  info.vTotal = height;
  // The totals equal the visible size, so there is no blanking and this clock gives 60 frames a
  // second: 800 by 600 needs 28,800,000 pixels a second.
  info.dotClock = static_cast<unsigned long>(width) * height * 60;
  info.name = &name[0];
  info.nameLength = static_cast<unsigned int>(name.size());
  const RRMode mode = XRRCreateMode(display, root, &info);
  RROutput output = resources->outputs[0];
  // A CRTC accepts a mode only if its output lists it, so this must come before XRRSetCrtcConfig.
  XRRAddOutputMode(display, output, mode);
  XRRSetCrtcConfig(display, resources, resources->crtcs[0], CurrentTime, 0, 0, mode, RR_Rotate_0,
                   &output, 1);
  // The last two values are millimetres; four pixels to a millimetre is about 100 dpi, so 800 by
  // 600 becomes 200 by 150.
  XRRSetScreenSize(display, root, width, height, width / 4, height / 4);
  XRRFreeScreenResources(resources);
  XSync(display, False);
}

XClient::CursorImage XClient::cursorImage()
{
  CursorImage result;
  XFixesCursorImage *image = XFixesGetCursorImage(dpy(m_display));
  if (image == nullptr) {
    // The caller then gets zero sizes and no pixels.
    return result;
  }
  result.width = image->width;
  result.height = image->height;
  result.xhot = image->xhot;
  result.yhot = image->yhot;
  result.serial = image->cursor_serial;
  for (int i = 0; i < image->width * image->height; i++) {
    result.pixels.push_back(static_cast<uint32_t>(image->pixels[i]));
  }
  XFree(image);
  return result;
}

void XClient::sync()
{
  // Passing False keeps events already waiting in the queue.
  XSync(dpy(m_display), False);
}
