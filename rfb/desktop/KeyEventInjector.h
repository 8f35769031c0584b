#ifndef RFB_DESKTOP_KEYEVENTINJECTOR_H
#define RFB_DESKTOP_KEYEVENTINJECTOR_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "rfb/common/LogWriter.h"

class XConnection;
struct xkb_context;
struct xkb_keymap;

// Types keys on the X server through XTest, as the keyboard of the server's XKB keymap
// produces them. The keymap is read from the server at construction and again whenever the
// server's keyboard changes. Keys and texts are never logged.
//
// Safety: the injector never presses a key that would make Control, Alt and one of Delete,
// BackSpace or F1 to F12 be held down by it at once, whatever the order of the presses, nor
// one of those keys while the member's own keyboard holds the missing Control or Alt, and
// never types the server's own keysyms (virtual terminal switches, terminating the server).
// The destructor releases every key the injector still holds.
//
// The connection is the injector's, not owned; one thread at a time (the user input's lock).
class KeyEventInjector
{
public:
  KeyEventInjector(XConnection *connection, LogWriter *log);
  virtual ~KeyEventInjector();

  // A key that is not a character (modifiers, function and editing keys, keypad): the key
  // that carries the keysym is pressed or released as it is. False when no key has it.
  bool injectKeySym(uint32_t keySym, bool release);
  // A character's keysym: its key, with Shift and the third level pressed or released
  // around it as the keyboard's current state needs; a keysym that no key types is bound to
  // a spare key code for the moment of typing. Throws Exception when it cannot be typed.
  void injectCharEvent(uint32_t keySym, bool release);
  // Releases the modifier keys that the injector holds.
  void releaseModifiers();

  // Keysyms that are never typed for a viewer.
  static bool isForbiddenKeySym(uint32_t keySym);

  // How many key codes of the keymap carry no keysym (test hook).
  size_t spareKeyCodeCount() const { return m_spareCodes.size(); }

private:
  struct Keymap;

  // Presses or releases the key code, unless the press would complete a forbidden
  // combination. False when the event was dropped.
  bool injectKeyEvent(uint8_t keyCode, bool release);
  void fakeKey(uint8_t keyCode, bool press);
  void loadKeymap();
  void reloadKeymapIfChanged();
  bool isControlDown(const std::set<uint8_t> &down) const;
  bool isAltDown(const std::set<uint8_t> &down) const;
  bool isShiftDown() const;
  uint8_t bindSpareKeyCode(uint32_t keySym);
  void restoreSpareKeyCode(uint8_t keyCode);

  XConnection *m_connection;
  LogWriter *m_log;
  std::unique_ptr<Keymap> m_keymap;
  uint8_t m_xkbEventBase;
  // Key codes the injector holds down.
  std::set<uint8_t> m_down;
  // The key code each pressed keysym went to, so that its release goes to the same key.
  std::map<uint32_t, uint8_t> m_pressedKeySyms;
  // Key codes without keysyms at start, least recently bound first.
  std::vector<uint8_t> m_spareCodes;
  // Spare key codes that carry a keysym of ours now.
  std::map<uint8_t, uint32_t> m_boundSpares;
};

#endif
