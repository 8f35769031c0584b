#ifndef TESTS_RFB_DESKTOP_XCLIENT_H
#define TESTS_RFB_DESKTOP_XCLIENT_H

#include <cstdint>
#include <string>
#include <vector>

// Another X client of the test's X server: draws, makes windows, moves the pointer and reads
// the cursor the way an independent program would (Xlib; kept out of this header, whose
// names would clash with the remote-desktop classes).
class XClient
{
public:
  explicit XClient(const std::string &displayName);
  ~XClient();
  bool isOpen() const { return m_display != nullptr; }

  // Fills the area of the root window (over any windows) with the colour (0xRRGGBB).
  void fill(int x, int y, int width, int height, uint32_t rgb);
  // Maps a plain window (a child of the parent, 0: of the root); returns its id.
  unsigned long createWindow(int x, int y, int width, int height, unsigned long parent = 0);
  // Gives the window the keyboard focus (0: the focus follows the pointer, PointerRoot).
  void focus(unsigned long window);
  // Maps a window of the area whose cursor is the cursor font's shape.
  void createWindowWithCursor(int x, int y, int width, int height, unsigned int fontShape);
  // Maps a window of the area whose cursor is the image (ARGB, colour premultiplied by alpha,
  // rows top first), made through RENDER as themed cursors are.
  void createWindowWithArgbCursor(int x, int y, int width, int height,
                                  const std::vector<uint32_t> &argb, int cursorWidth,
                                  int cursorHeight, int hotX, int hotY);
  // Moves the pointer through XTest's own pointer device (what the desktop does for viewers).
  void fakeMotion(int x, int y);
  // Moves the pointer through XTest device events of the named device ("Xvfb mouse"), as
  // the sharing user's own mouse would. False when the device cannot be opened.
  bool deviceMotion(const std::string &deviceName, int x, int y);
  void pointer(int *x, int *y);
  // Changes the size of the screen through RandR (an Xvfb only shrinks below its start size).
  void resizeScreen(int width, int height);

  struct CursorImage
  {
    int width = 0;
    int height = 0;
    int xhot = 0;
    int yhot = 0;
    unsigned long serial = 0;
    // ARGB, premultiplied, one word a pixel.
    std::vector<uint32_t> pixels;
  };
  // The current cursor through Xlib's XFixes, whose pixels are longs; narrowed to 32 bits.
  CursorImage cursorImage();
  void sync();

private:
  void *m_display;
};

#endif
