#ifndef TESTS_RFB_VIEWER_XSCREEN_H
#define TESTS_RFB_VIEWER_XSCREEN_H

#include <cstdint>
#include <string>
#include <vector>

// Draws on and reads back the root window of an X server (Xlib kept out of the tests'
// headers, whose names it would clash with).
class XScreen
{
public:
  explicit XScreen(const std::string &displayName);
  ~XScreen();
  bool isOpen() const { return m_display != nullptr; }
  // Paints a pattern of flat areas, with noise between them when asked, into the rectangle.
  void paint(int x, int y, int width, int height, int seed, bool noise = true);
  // The X server's own picture of the area (0, 0, width, height), as pixel values.
  std::vector<uint32_t> image(int width, int height);

private:
  void *m_display;
};

#endif
