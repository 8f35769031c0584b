/*
 * Asks the X server about its keyboard and expresses the answers as virtual keys. loadLayout
 * builds a layout from the rule names kept on the root window; an instance needs such a layout to
 * translate keycodes. getKeyboardState joins a snapshot of the held keys with the lock states from
 * isToggled, where Num Lock counts twice: it selects the keypad's virtual keys and sets its own
 * toggle bit. The queries are separate requests, so the keyboard can change between them.
 */
#include "rfb/viewer/X11KeyboardState.h"

#include "rfb/common/VirtualKeyCodes.h"
#include "rfb/viewer/XkbKeyboardLayout.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstring>
#include <string>
#include <vector>

X11KeyboardState::X11KeyboardState(Display *display, const XkbKeyboardLayout *layout)
  : m_display(display),
    m_layout(layout)
{
}

X11KeyboardState::~X11KeyboardState()
{
}

std::unique_ptr<XkbKeyboardLayout> X11KeyboardState::loadLayout(Display *display)
{
  // The root window property holds rules, model, layout, variant and options, each
  // ended by a zero byte.
  Atom property = XInternAtom(display, "_XKB_RULES_NAMES", True);
  if (property == None) {
    return nullptr;
  }
  // The X server writes the property on the root window of its first screen only; a client
  // of another screen (DISPLAY=:n.1) finds it there, unless a tool of its own screen wrote
  // its own on that screen's root.
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char *data = nullptr;
  for (Window root : {DefaultRootWindow(display), RootWindow(display, 0)}) {
    if (XGetWindowProperty(display, root, property, 0, 1024, False, XA_STRING, &type, &format,
                           &count, &after, &data) == Success
        && data != nullptr) {
      if (type == XA_STRING) {
        break;
      }
      // A property of another type is released before the next root is tried, since the next call
      // overwrites the pointer.
      XFree(data);
      data = nullptr;
    }
  }
  std::vector<std::string> names;
  if (data && type == XA_STRING && format == 8) {
    const char *p = reinterpret_cast<const char *>(data);
    const char *end = p + count;
    // Empty names are kept because the position gives the meaning: evdev, pc105, us, empty, empty
    // has no variant and no options. The resize below fills in names missing at the end.
    while (p < end && names.size() < 5) {
      size_t length = strnlen(p, static_cast<size_t>(end - p));
      names.push_back(std::string(p, length));
      p += length + 1;
    }
  }
  if (data) {
    XFree(data);
  }
  names.resize(5);
  if (names[0].empty()) {
    return nullptr;
  }
  return XkbKeyboardLayout::fromNames(names[0], names[1], names[2], names[3], names[4]);
}

uint32_t X11KeyboardState::getActiveGroup()
{
  XkbStateRec state;
  if (XkbGetState(m_display, XkbUseCoreKbd, &state) != Success) {
    return 0;
  }
  return state.group;
}

bool X11KeyboardState::isToggled(uint8_t virtualKey)
{
  const char *indicator = nullptr;
  switch (virtualKey) {
  case VK_CAPITAL:
    indicator = "Caps Lock";
    break;
  case VK_NUMLOCK:
    indicator = "Num Lock";
    break;
  case VK_SCROLL:
    indicator = "Scroll Lock";
    break;
  default:
    return false;
  }
  XkbStateRec state;
  if (virtualKey == VK_CAPITAL && XkbGetState(m_display, XkbUseCoreKbd, &state) == Success) {
    return (state.locked_mods & LockMask) != 0;
  }
  if (virtualKey == VK_NUMLOCK && XkbGetState(m_display, XkbUseCoreKbd, &state) == Success) {
    // Num Lock has no fixed modifier bit, so the server's modifier map is asked. If no modifier
    // carries it, the indicator below decides.
    unsigned int mask = XkbKeysymToModifiers(m_display, XK_Num_Lock);
    if (mask) {
      return (state.locked_mods & mask) != 0;
    }
  }
  Atom name = XInternAtom(m_display, indicator, True);
  Bool on = False;
  if (name == None || !XkbGetNamedIndicator(m_display, name, nullptr, &on, nullptr, nullptr)) {
    return false;
  }
  return on != False;
}

bool X11KeyboardState::getKeyboardState(uint8_t state[256])
{
  char keys[32];
  memset(state, 0, 256);
  if (!XQueryKeymap(m_display, keys)) {
    return false;
  }
  bool numLock = isToggled(VK_NUMLOCK);
  for (int keycode = 8; keycode < 256; keycode++) {
    // The map holds one bit per keycode, and X keycodes start at 8. Keycode 50 is bit 2 of byte 6.
    if (!(keys[keycode / 8] & (1 << (keycode % 8)))) {
      continue;
    }
    // Tested before translation, which would report keycode 108 as a plain right Alt without the
    // Ctrl that toUnicode needs for the AltGr level.
    if (m_layout->isAltGr(keycode)) {
      state[VK_CONTROL] = state[VK_LCONTROL] = 0x80;
      state[VK_MENU] = state[VK_RMENU] = 0x80;
      continue;
    }
    uint8_t vk = 0;
    bool extended = false;
    if (!m_layout->translateKeycode(keycode, numLock, &vk, &extended)) {
      continue;
    }
    state[vk] = 0x80;
    switch (vk) {
    case VK_SHIFT:
      state[extended ? VK_RSHIFT : VK_LSHIFT] = 0x80;
      break;
    case VK_CONTROL:
      state[extended ? VK_RCONTROL : VK_LCONTROL] = 0x80;
      break;
    case VK_MENU:
      state[extended ? VK_RMENU : VK_LMENU] = 0x80;
      break;
    }
  }
  const uint8_t locks[] = {VK_CAPITAL, VK_NUMLOCK, VK_SCROLL};
  for (uint8_t vk : locks) {
    if (isToggled(vk)) {
      // Bit 0 is added without touching the held bit: Caps Lock that is on and held down reads
      // 0x81.
      state[vk] |= 1;
    }
  }
  return true;
}
