#ifndef RFB_VIEWER_RFBKEYSYM_H
#define RFB_VIEWER_RFBKEYSYM_H

#include "rfb/viewer/RfbKeySymListener.h"

#include <cstdint>
#include <functional>

class KeyboardLayout;
class KeyboardState;
class LogWriter;

// Turns the window's key messages into RFB key events (keysym, down): special keys through
// the virtual-key table, characters through the keyboard layout, with dead keys, AltGr
// (sent with Ctrl and Alt released around the character), Ctrl+letter sent as the letter,
// and held modifiers released when the window loses the focus. Keys and characters are never
// written to the log.
//
// Call order expected from the window: processKeyEvent for every key press and release;
// then, for a press that completes a dead key, processCharEvent once per composed
// character. All calls on the window's GUI thread. The listener, log, layout and keyboard
// are not owned and must outlive this object; the log may be null.
class RfbKeySym
{
public:
  // Bits of the key data given with each key message.
  static const uint32_t KEY_EXTENDED = 1u << 24; // right Ctrl/Alt, navigation block, ...
  static const uint32_t KEY_RELEASED = 1u << 31;

  RfbKeySym(RfbKeySymListener *listener, LogWriter *log, KeyboardLayout *layout,
            KeyboardState *keyboard);
  virtual ~RfbKeySym();

  // A key press or release of a virtual key (rfb/common/VirtualKeyCodes.h).
  void processKeyEvent(unsigned int virtualKey, uint32_t keyData);
  // A character that completes a dead key.
  void processCharEvent(wchar_t charCode, uint32_t keyData);
  void releaseHeldKeysOnFocusLoss();
  void resyncKeysOnFocusGain();

  // The Windows keys are ignored unless this is turned off.
  void setIgnoreWinKey(bool ignore) { m_ignoreWinKey = ignore; }
  // How the translator waits before releasing held keys on focus loss (milliseconds).
  void setSleeper(std::function<void(int)> sleeper) { m_sleeper = std::move(sleeper); }

protected:
  // Sends Alt as Meta while Scroll Lock is on (a release goes out as its press did).
  virtual void emitKeySym(uint32_t keySym, bool down);
  virtual void emitCheckedKeySym(uint32_t keySym, bool down);

private:
  void sendCharacters(const wchar_t *chars, int count, bool down, bool ctrl, bool alt,
                      bool shift);
  void sendServerKey(uint8_t virtualKey, bool down);
  void releaseControlAndAlt();
  void pressControlAndAltAgain();

  RfbKeySymListener *m_listener;
  uint8_t m_localKeyState[256];
  uint8_t m_serverKeyState[256];
  bool m_leftMetaIsPressed;
  bool m_rightMetaIsPressed;
  // A dead key was pressed: the composed characters come through processCharEvent.
  bool m_allowProcessCharEvent;
  // Characters still expected through processCharEvent; 0 while the count is not known.
  int m_expectedChars;
  LogWriter *m_log;
  bool m_ignoreWinKey;
  KeyboardLayout *m_layout;
  KeyboardState *m_keyboard;
  std::function<void(int)> m_sleeper;
};

#endif
