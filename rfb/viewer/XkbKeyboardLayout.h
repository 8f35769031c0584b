#ifndef RFB_VIEWER_XKBKEYBOARDLAYOUT_H
#define RFB_VIEWER_XKBKEYBOARDLAYOUT_H

#include "rfb/viewer/KeyboardLayout.h"

#include <cstdint>
#include <memory>
#include <string>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct xkb_compose_table;
struct xkb_compose_state;

// A keyboard layout over an XKB keymap (libxkbcommon), with the locale's compose table for
// dead keys. Also maps XKB keycodes (evdev code + 8, what X servers report) to the virtual
// keys the translator works with: letters and digits by what the key types at its first
// level, other keys by their position on a PC keyboard.
class XkbKeyboardLayout : public KeyboardLayout
{
public:
  // Compiles the keymap from names, such as ("evdev", "pc105", "de", "", ""); needs no X
  // server. composeLocale names the compose table ("en_US.UTF-8"); empty takes the
  // environment's locale. Null when the keymap cannot be compiled.
  static std::unique_ptr<XkbKeyboardLayout> fromNames(const std::string &rules,
                                                      const std::string &model,
                                                      const std::string &layout,
                                                      const std::string &variant,
                                                      const std::string &options,
                                                      const std::string &composeLocale = "");
  // Takes an already compiled keymap (for example the X server's, through
  // libxkbcommon-x11); one reference is taken over. Null when keymap is null.
  static std::unique_ptr<XkbKeyboardLayout> fromKeymap(xkb_keymap *keymap,
                                                       const std::string &composeLocale = "");
  ~XkbKeyboardLayout() override;

  int toUnicode(uint8_t virtualKey, const uint8_t keyState[256], wchar_t *out, int outLen,
                bool keyUp) override;

  // The virtual key of an XKB keycode and whether it is an extended key (right-hand Ctrl
  // and Alt, the navigation block, keypad Enter and divide). Keypad keys give the digit
  // keys with numLock, else the navigation keys. False for keys without a virtual key.
  bool translateKeycode(uint32_t keycode, bool numLock, uint8_t *virtualKey,
                        bool *extended) const;
  // Whether the key is the layout's AltGr (level-three shift). Such a key reaches the
  // translator as a left Ctrl press followed by a right Alt press.
  bool isAltGr(uint32_t keycode) const;

  // Keymaps with several layouts ("us,de"): the one in use, as the X server's keyboard
  // state reports it (its group). Out-of-range values select the first.
  void setActiveGroup(uint32_t group);
  uint32_t getActiveGroup() const { return m_group; }

private:
  XkbKeyboardLayout(xkb_context *context, xkb_keymap *keymap, const std::string &composeLocale);
  uint32_t keysymFor(uint32_t keycode, bool shift, bool caps, bool levelThree,
                     bool *levelThreeUsed) const;
  int finishDeadKey(uint32_t keysym, wchar_t *out, int outLen);
  // The first-level keysym of the key in the active layout, 0 for none.
  uint32_t baseKeysym(uint32_t keycode) const;
  void mapVirtualKeys();

  xkb_context *m_context;
  xkb_keymap *m_keymap;
  xkb_state *m_state;
  xkb_compose_table *m_composeTable;
  xkb_compose_state *m_compose;
  // The dead keysym waiting for the next press, 0 when none.
  uint32_t m_pendingDeadKey;
  // Keycode per virtual key (0: none).
  uint32_t m_keycodes[256];
  uint32_t m_shiftMask, m_capsMask, m_levelThreeMask;
  uint32_t m_group;
};

#endif
