#ifndef RFB_COMMON_KEYSYMTABLES_H
#define RFB_COMMON_KEYSYMTABLES_H

#include <cstdint>

// Conversions between X keysyms (the key values of RFB key events), virtual-key codes
// (rfb/common/VirtualKeyCodes.h) and Unicode characters. Characters are full code points:
// wchar_t is 32-bit here, and characters beyond U+FFFF travel as keysyms 0x01000000 + code
// point without being cut.
class KeySymTables
{
public:
  // Sets *extended to whether injecting the key needs the extended-key flag; gives the
  // virtual key of a special keysym (Shift_L gives VK_LSHIFT). False for other keysyms.
  static bool keySymToVirtualKey(uint32_t keySym, uint8_t *virtualKey, bool *extended);
  // The keysym of a special virtual key (VK_SHIFT and VK_LSHIFT both give Shift_L).
  static bool virtualKeyToKeySym(uint8_t virtualKey, uint32_t *keySym);
  // The code point of a Latin-1 printable keysym or of a keysym of the Unicode table;
  // -1 when there is none.
  static int32_t findUnicodeByKeySym(uint32_t keySym);
  // The character that the keysym types; false when it types none.
  static bool keySymToUnicode(uint32_t keySym, wchar_t *character);
  // The keysym that types the character: Latin-1 printable characters are their own
  // keysyms, table characters their legacy keysym, any other 0x01000000 + code point.
  // False only for values that are not characters (above U+10FFFF, surrogates, negative).
  static bool unicodeToKeySym(wchar_t character, uint32_t *keySym);
};

#endif
