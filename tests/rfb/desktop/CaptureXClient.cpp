/*
 * Acts as a separate X client that changes the screen and reads it back, so that tests can compare
 * a capture with what the server shows. The constructor opens the connection and stores the root
 * window and depth, which the other methods use; they need an open display. Drawing and window
 * calls are only queued by Xlib, so sync() must follow before another client can rely on their
 * effect. The image readers return pixels in plain vectors and release the Xlib objects
 * themselves.
 */
#include "CaptureXClient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// Replaces the default Xlib handler, which prints a message and ends the process when the
// connection breaks.
int ignoreIoError(Display *)
{
  return 0;
}

// Xlib calls this after the I/O error handler returns; its default would call exit, so both
// replacements are needed for the process to survive.
void keepProcess(Display *, void *) {}

} // namespace

CaptureXClient::CaptureXClient(const std::string &displayName)
{
  // This handler applies to the whole process, while the exit handler below belongs to one display
  // and can be set only once it is open.
  XSetIOErrorHandler(ignoreIoError);
  m_display = XOpenDisplay(displayName.c_str());
  if (m_display != nullptr) {
    XSetIOErrorExitHandler(m_display, keepProcess, nullptr);
    m_root = DefaultRootWindow(m_display);
    m_depth = DefaultDepth(m_display, DefaultScreen(m_display));
  }
}

CaptureXClient::~CaptureXClient()
{
  if (m_display != nullptr) {
    XCloseDisplay(m_display);
  }
}

void CaptureXClient::fill(int x, int y, int w, int h, unsigned long pixel)
{
  GC gc = XCreateGC(m_display, m_root, 0, nullptr);
  XSetForeground(m_display, gc, pixel);
  // By default drawing on the root is clipped by its child windows; this mode paints across them
  // as well.
  XSetSubwindowMode(m_display, gc, IncludeInferiors);
  XFillRectangle(m_display, m_root, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFreeGC(m_display, gc);
}

void CaptureXClient::putNoise(Window target, int x, int y, int w, int h, unsigned int seed)
{
  Visual *visual = DefaultVisual(m_display, DefaultScreen(m_display));
  // Zero bytes per line lets Xlib work out the row size from the width, the pixel format and the
  // 32-bit padding.
  XImage *image = XCreateImage(m_display, visual, static_cast<unsigned>(m_depth), ZPixmap, 0,
                               nullptr, static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
  // The buffer must come from malloc, because XDestroyImage frees it together with the image, and
  // its size must use the padded row length.
  image->data = static_cast<char *>(malloc(static_cast<size_t>(image->bytes_per_line) * h));
  // The same seed and size produce the same noise, so a test can repeat a picture.
  std::mt19937 random(seed);
  for (int i = 0; i < image->bytes_per_line * h; i++) {
    image->data[i] = static_cast<char>(random());
  }
  GC gc = XCreateGC(m_display, target, 0, nullptr);
  // The image has the depth of the root, and the target must match it or the server rejects the
  // request.
  XPutImage(m_display, target, gc, image, 0, 0, x, y, static_cast<unsigned>(w),
            static_cast<unsigned>(h));
  XFreeGC(m_display, gc);
  XDestroyImage(image);
}

Window CaptureXClient::createWindow(int x, int y, int w, int h, unsigned long background)
{
  // A border width of zero makes the given size the whole area that the window covers.
  Window window = XCreateSimpleWindow(m_display, m_root, x, y, static_cast<unsigned>(w),
                                      static_cast<unsigned>(h), 0, 0, background);
  XMapWindow(m_display, window);
  return window;
}

void CaptureXClient::moveWindow(Window w, int x, int y)
{
  XMoveWindow(m_display, w, x, y);
}

void CaptureXClient::defineCursor(Window w, unsigned int shape)
{
  XDefineCursor(m_display, w, XCreateFontCursor(m_display, shape));
}

void CaptureXClient::warpPointer(int x, int y)
{
  // With no source window the move is unconditional, and the coordinates are relative to the root.
  XWarpPointer(m_display, None, m_root, 0, 0, 0, 0, x, y);
}

void CaptureXClient::sync()
{
  // Waits until the server has processed every earlier request; False keeps queued events.
  XSync(m_display, False);
}

bool CaptureXClient::resizeScreen(int width, int height)
{
  XRRScreenResources *resources = XRRGetScreenResources(m_display, m_root);
  if (resources == nullptr || resources->noutput < 1 || resources->ncrtc < 1) {
    return false;
  }
  const std::string name = std::to_string(width) + "x" + std::to_string(height) + "-test";
  XRRModeInfo info;
  memset(&info, 0, sizeof(info));
  info.width = static_cast<unsigned>(width);
  info.height = static_cast<unsigned>(height);
  info.hTotal = static_cast<unsigned>(width);
  info.vTotal = static_cast<unsigned>(height);
  // The totals equal the visible size, so there is no blanking and the refresh rate is dotClock /
  // (hTotal * vTotal) = 60. For 800 by 600 the clock is 28800000.
  info.dotClock = static_cast<unsigned long>(width) * height * 60;
  info.name = const_cast<char *>(name.c_str());
  info.nameLength = static_cast<unsigned>(name.size());
  RRMode mode = XRRCreateMode(m_display, m_root, &info);
  RROutput output = resources->outputs[0];
  // The output must list the mode before a CRTC can drive that output with it.
  XRRAddOutputMode(m_display, output, mode);
  RRCrtc crtc = resources->crtcs[0];
  Status status =
    XRRSetCrtcConfig(m_display, resources, crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, &output, 1);
  XRRFreeScreenResources(resources);
  if (status != RRSetConfigSuccess) {
    return false;
  }
  // The last two arguments are millimetres at 96 dots per inch: 960 pixels are 10 inches or 254
  // mm, so a width of 1920 gives 508.
  XRRSetScreenSize(m_display, m_root, width, height, width * 254 / 960, height * 254 / 960);
  XSync(m_display, False);
  return true;
}

std::vector<uint8_t> CaptureXClient::rootImage(int *width, int *height, int *bytesPerPixel)
{
  XWindowAttributes attributes;
  // The size is asked from the server on each call, so it follows an earlier resizeScreen().
  XGetWindowAttributes(m_display, m_root, &attributes);
  XImage *image = XGetImage(m_display, m_root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  std::vector<uint8_t> out;
  *width = attributes.width;
  *height = attributes.height;
  *bytesPerPixel = 0;
  // On failure the caller gets an empty vector and zero bytes per pixel, but still the screen
  // size.
  if (image == nullptr) {
    return out;
  }
  // This is the storage size and not the depth; 24-bit colour is commonly stored in 32 bits,
  // giving 4.
  const int bpp = image->bits_per_pixel / 8;
  *bytesPerPixel = bpp;
  out.resize(static_cast<size_t>(attributes.width) * attributes.height * bpp);
  // Rows are copied one at a time because the image may pad each of them, while the result is
  // packed without gaps.
  for (int y = 0; y < attributes.height; y++) {
    memcpy(&out[static_cast<size_t>(y) * attributes.width * bpp],
           image->data + static_cast<size_t>(y) * image->bytes_per_line,
           static_cast<size_t>(attributes.width) * bpp);
  }
  XDestroyImage(image);
  return out;
}

bool CaptureXClient::cursorImage(int *width, int *height, std::vector<uint32_t> *argb)
{
  XFixesCursorImage *image = XFixesGetCursorImage(m_display);
  if (image == nullptr) {
    return false;
  }
  *width = image->width;
  *height = image->height;
  // Each pixel becomes one 32-bit value, so the vector holds width times height entries, row by
  // row. When no image is available, the outputs stay untouched.
  argb->resize(static_cast<size_t>(image->width) * image->height);
  for (size_t i = 0; i < argb->size(); i++) {
    // Xlib gives each pixel as a long, sign-extended.
    (*argb)[i] = static_cast<uint32_t>(image->pixels[i]);
  }
  // The pixels lie in the same allocation as the structure, so one call frees both.
  XFree(image);
  return true;
}
