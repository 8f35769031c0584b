#ifndef RFB_DESKTOP_USERINPUT_H
#define RFB_DESKTOP_USERINPUT_H

#include <cstdint>

#include "rfb/common/Point.h"
#include "rfb/common/Rect.h"
#include "rfb/common/Region.h"
#include "rfb/common/StringStorage.h"

// What the desktop does with a viewer's input and what it asks about the screen. The desktop
// owns one and calls it from the viewers' threads; implementations serialise the input
// themselves. Coordinates are frame-buffer coordinates (the root window's, on X). Windows are
// X window ids; 0 is no window.
class UserInput
{
public:
  virtual ~UserInput() {}

  virtual void sendInit(int socket) {}

  // Puts the text on the local clipboard.
  virtual void setClipboardText(const StringStorage *text) = 0;
  // The viewer's pointer: position and RFB button mask (bit 0 left, 1 middle, 2 right, 3 and 4
  // wheel up and down, 5 and 6 wheel left and right).
  virtual void setMouseEvent(const Point *newPos, uint8_t keyFlag) = 0;
  // The viewer's key. Never throws.
  virtual void setKeyboardEvent(uint32_t keySym, bool down) = 0;

  // The name of the display being shared and the name of the user who shares it.
  virtual void currentUserAndDesktop(StringStorage *desktopName, StringStorage *userName) = 0;
  virtual void getPrimaryDisplayCoords(Rect *out) = 0;
  // Display number (1 is the first); all zero for an unknown number.
  virtual void displayRect(Rect *out, uint8_t number) = 0;
  virtual void toScreenRect(Rect *rect) = 0;
  // Throws BrokenHandleException when the window cannot be read.
  virtual void windowRect(uint32_t window, Rect *out) = 0;
  virtual uint32_t findWindowByName(const StringStorage *windowName) = 0;
  virtual void applicationRegion(unsigned int processId, Region *out) = 0;

  // True once the input or the clipboard lost the display for good.
  virtual bool hasFailed() { return false; }
};

#endif
