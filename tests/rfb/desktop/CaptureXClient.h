#ifndef TESTS_RFB_DESKTOP_CAPTUREXCLIENT_H
#define TESTS_RFB_DESKTOP_CAPTUREXCLIENT_H

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

// Another X client that draws on the shared screen, through Xlib (apart from the xcb code under
// test). A lost server never ends the process: Xlib's I/O error then only marks the client dead.
class CaptureXClient
{
public:
  typedef unsigned long Window;
  // A standard cursor of the cursor font (X11/cursorfont.h).
  static const unsigned int HAND_CURSOR = 60;

  explicit CaptureXClient(const std::string &displayName);
  ~CaptureXClient();
  bool ok() const { return m_display != nullptr; }
  _XDisplay *display() { return m_display; }
  Window root() const { return m_root; }
  int depth() const { return m_depth; }

  void fill(int x, int y, int w, int h, unsigned long pixel);
  // Random pixels, through XPutImage.
  void putNoise(Window target, int x, int y, int w, int h, unsigned int seed);
  Window createWindow(int x, int y, int w, int h, unsigned long background);
  void moveWindow(Window w, int x, int y);
  void defineCursor(Window w, unsigned int shape);
  void warpPointer(int x, int y);
  // Sets the screen size through a mode of the client's own on the first output; the mode
  // stays as long as this client is connected.
  bool resizeScreen(int width, int height);
  void sync();
  // The current cursor image as XFixes gives it: ARGB with premultiplied alpha.
  bool cursorImage(int *width, int *height, std::vector<uint32_t> *argb);
  // The root window's pixels as the server keeps them (ZPixmap rows, no padding).
  std::vector<uint8_t> rootImage(int *width, int *height, int *bytesPerPixel);

private:
  _XDisplay *m_display = nullptr;
  Window m_root = 0;
  int m_depth = 0;
};

#endif
