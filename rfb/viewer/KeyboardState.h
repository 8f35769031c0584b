#ifndef RFB_VIEWER_KEYBOARDSTATE_H
#define RFB_VIEWER_KEYBOARDSTATE_H

#include <cstdint>

// The state of the local keyboard itself (not of one window's key messages): lock keys
// and which keys are held. Used from the GUI thread.
class KeyboardState
{
public:
  virtual ~KeyboardState() {}

  // Whether a lock key (VK_CAPITAL, VK_NUMLOCK, VK_SCROLL) is on.
  virtual bool isToggled(uint8_t virtualKey) = 0;
  // Fills 256 bytes indexed by virtual key, bit 7 set for each key that is down (generic
  // and sided modifiers both); false when the state cannot be read.
  virtual bool getKeyboardState(uint8_t state[256]) = 0;
};

#endif
