#ifndef RFB_DESKTOP_USERINPUT_H
#define RFB_DESKTOP_USERINPUT_H

#include <cstdint>

#include "rfb/common/Point.h"
#include "rfb/common/Rect.h"
#include "rfb/common/Region.h"
#include "rfb/common/StringStorage.h"

// The desktop's way to the local input devices, clipboard and window geometry: peers' input is
// injected through it, the local clipboard is set through it, and the desktop's geometric
// queries are answered by it. Every operation may be called from any client thread.
class UserInput
{
public:
  virtual ~UserInput() {}

  // Puts the text on the local clipboard.
  virtual void setClipboardText(const StringStorage *text) = 0;
  // A peer's pointer: position in frame-buffer coordinates, RFB button mask.
  virtual void setMouseEvent(const Point *position, uint8_t buttonMask) = 0;
  virtual void setKeyboardEvent(uint32_t keySym, bool down) = 0;

  virtual void currentUserAndDesktop(StringStorage *desktopName, StringStorage *userName) = 0;
  virtual void getPrimaryDisplayCoords(Rect *out) = 0;
  virtual void displayRect(Rect *out, uint8_t number) = 0;
  virtual void toScreenRect(Rect *rect) = 0;
  // Throws BrokenHandleException when the window is gone.
  virtual void windowRect(uint32_t window, Rect *out) = 0;
  virtual uint32_t findWindowByName(const StringStorage *name) = 0;
  virtual void applicationRegion(unsigned int processId, Region *out) = 0;
};

#endif
