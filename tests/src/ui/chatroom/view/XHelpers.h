#ifndef TESTS_SRC_UI_CHATROOM_VIEW_XHELPERS_H
#define TESTS_SRC_UI_CHATROOM_VIEW_XHELPERS_H

#include <cstdint>
#include <vector>

// What the X server shows of an area of a window (its own picture, read with XGetImage over a
// connection of its own), as 0xRRGGBB values row by row; empty when it cannot be read.
std::vector<uint32_t> readWindow(unsigned long window, int x, int y, int width, int height);

// The X key code of a keysym on the X server that DISPLAY names, 0 for none.
unsigned int keycodeOf(unsigned long keysym);

#endif
