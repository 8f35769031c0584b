#ifndef RFB_VIEWER_X11KEYBOARDSTATE_H
#define RFB_VIEWER_X11KEYBOARDSTATE_H

#include "rfb/viewer/KeyboardState.h"

#include <cstdint>
#include <memory>

typedef struct _XDisplay Display;
class XkbKeyboardLayout;

// The keyboard state of an X server: lock keys from its XKB state and held keys from its
// key map, turned into virtual keys by the layout. Uses the display from the GUI thread
// only; neither the display nor the layout is owned.
class X11KeyboardState : public KeyboardState
{
public:
  X11KeyboardState(Display *display, const XkbKeyboardLayout *layout);
  ~X11KeyboardState() override;

  // The layout that the X server was configured with (its XKB rule names), or null when
  // the server does not name one.
  static std::unique_ptr<XkbKeyboardLayout> loadLayout(Display *display);

  // The layout (XKB group) in use on the server, for XkbKeyboardLayout::setActiveGroup.
  uint32_t getActiveGroup();

  bool isToggled(uint8_t virtualKey) override;
  // Held modifiers are reported generic and sided; the AltGr key as left Ctrl with right
  // Alt. Lock keys that are on carry bit 0.
  bool getKeyboardState(uint8_t state[256]) override;

private:
  Display *m_display;
  const XkbKeyboardLayout *m_layout;
};

#endif
