#ifndef RFB_VIEWER_KEYBOARDLAYOUT_H
#define RFB_VIEWER_KEYBOARDLAYOUT_H

#include <cstdint>

// The local keyboard layout as the key translator asks it: which characters a virtual key
// (rfb/common/VirtualKeyCodes.h) types under a given key state. A layout remembers a
// pending dead key between presses, so one layout object serves one window, used from
// that window's GUI thread only.
class KeyboardLayout
{
public:
  virtual ~KeyboardLayout() {}

  // keyState: 256 bytes indexed by virtual key, bit 7 set while the key is down; the
  // VK_CAPITAL entry holds 1 while Caps Lock is on. Ctrl with Alt selects the AltGr level
  // (none when the key has no such level); Ctrl alone types control characters (1 to 26
  // for letters); Alt alone is ignored.
  // keyUp: the key is being released; a release neither starts nor completes a dead key.
  // Returns the number of characters written to out (at most outLen), -1 for a dead key
  // (remembered on a press and combined with the next key press), 0 when the key types
  // nothing. After a dead key, a key that does not combine with it types the dead key's
  // own character followed by its own.
  virtual int toUnicode(uint8_t virtualKey, const uint8_t keyState[256], wchar_t *out,
                        int outLen, bool keyUp) = 0;
};

#endif
