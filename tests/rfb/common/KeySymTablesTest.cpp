#include "rfb/common/KeySymTables.h"
#include "rfb/common/VirtualKeyCodes.h"

#include <gtest/gtest.h>

TEST(KeySymTablesTest, SpecialKeysMapBothWays)
{
  struct Case {
    uint32_t keySym;
    uint8_t virtualKey;
    bool extended;
  } toKey[] = {
    {0xFFE1, VK_LSHIFT, false},   // Shift_L: its first row
    {0xFFE4, VK_RCONTROL, true},  // Control_R
    {0xFF8D, VK_RETURN, true},    // KP_Enter
    {0xFF0D, VK_RETURN, false},   // Return
    {0xFF9D, VK_CLEAR, false},    // KP_Begin
    {0xFFFF, VK_DELETE, true},    // Delete
    {0xFFB5, VK_NUMPAD5, false},  // KP_5
    {0xFFD5, VK_F24, false},
    {0xFF67, VK_APPS, false},
  };
  for (const Case &c : toKey) {
    uint8_t vk = 0;
    bool extended = !c.extended;
    EXPECT_TRUE(KeySymTables::keySymToVirtualKey(c.keySym, &vk, &extended)) << std::hex << c.keySym;
    EXPECT_EQ(c.virtualKey, vk) << std::hex << c.keySym;
    EXPECT_EQ(c.extended, extended) << std::hex << c.keySym;
  }
  uint8_t vk = 0;
  bool extended = true;
  EXPECT_FALSE(KeySymTables::keySymToVirtualKey('a', &vk, &extended));
  EXPECT_FALSE(extended);

  struct Back {
    uint8_t virtualKey;
    uint32_t keySym;
  } toSym[] = {
    {VK_SHIFT, 0xFFE1}, {VK_LSHIFT, 0xFFE1}, {VK_RSHIFT, 0xFFE2}, {VK_CONTROL, 0xFFE3},
    {VK_MENU, 0xFFE9},  {VK_RMENU, 0xFFEA},  {VK_NUMPAD5, 0xFFB5}, {VK_RETURN, 0xFF0D},
    {VK_CLEAR, 0xFF0B}, {VK_HOME, 0xFF50},   {VK_LWIN, 0xFFEB},    {VK_F1, 0xFFBE},
  };
  for (const Back &b : toSym) {
    uint32_t keySym = 0;
    EXPECT_TRUE(KeySymTables::virtualKeyToKeySym(b.virtualKey, &keySym)) << int(b.virtualKey);
    EXPECT_EQ(b.keySym, keySym) << int(b.virtualKey);
  }
  // No virtual key gives a keypad-only keysym such as KP_Begin or KP_Equal, nor letters.
  for (int v = 0; v < 256; v++) {
    uint32_t keySym = 0;
    if (KeySymTables::virtualKeyToKeySym(static_cast<uint8_t>(v), &keySym)) {
      EXPECT_TRUE(keySym != 0xFF9D && keySym != 0xFFBD && keySym != 0xFF80) << v;
    }
  }
  uint32_t keySym = 0;
  EXPECT_FALSE(KeySymTables::virtualKeyToKeySym('A', &keySym));
}

TEST(KeySymTablesTest, CharactersMapToKeySymsAndBack)
{
  struct Case {
    wchar_t character;
    uint32_t keySym;
  } cases[] = {
    {L'a', 0x61},
    {L' ', 0x20},
    {0xE9, 0xE9},          // é, Latin-1
    {0x20AC, 0x20AC},      // euro sign: first match in table order
    {0x0104, 0x01A1},
    {0x0430, 0x06C1},
    {0x03B1, 0x07E1},
    {0x05D0, 0x0CE0},
    {0x0E01, 0x0DA1},
    {0x3131, 0x0EA1},
    {0x0152, 0x13BC},
    {0x4E2D, 0x01004E2D},  // not in the table
    {0x1F600, 0x0101F600}, // beyond U+FFFF: all bits kept
    {0x10FFFF, 0x0110FFFF},
  };
  for (const Case &c : cases) {
    uint32_t keySym = 0;
    EXPECT_TRUE(KeySymTables::unicodeToKeySym(c.character, &keySym)) << std::hex << c.character;
    EXPECT_EQ(c.keySym, keySym) << std::hex << c.character;
    wchar_t back = 0;
    EXPECT_TRUE(KeySymTables::keySymToUnicode(keySym, &back)) << std::hex << keySym;
    EXPECT_EQ(c.character, back) << std::hex << keySym;
  }
  // Keysyms that the table maps to characters typed otherwise.
  wchar_t ch = 0;
  EXPECT_TRUE(KeySymTables::keySymToUnicode(0x0BA3, &ch));
  EXPECT_EQ(L'<', ch);
  EXPECT_TRUE(KeySymTables::keySymToUnicode(0x01000041, &ch));
  EXPECT_EQ(L'A', ch);
}

TEST(KeySymTablesTest, KeySymsWithoutCharacters)
{
  const uint32_t none[] = {
    0xFE50,     // dead_grave
    0xFF0D,     // Return
    0x0100,     // not in the table
    0x000101A1, // low 16 bits would name U+0104
    0x00010041, // low 16 bits would name "A"
    0x0100D83D, // a surrogate half is no character
    0x01110000, // beyond U+10FFFF
  };
  for (uint32_t keySym : none) {
    wchar_t ch = 0;
    EXPECT_FALSE(KeySymTables::keySymToUnicode(keySym, &ch)) << std::hex << keySym;
    EXPECT_EQ(-1, KeySymTables::findUnicodeByKeySym(keySym)) << std::hex << keySym;
  }
  uint32_t keySym = 0;
  EXPECT_FALSE(KeySymTables::unicodeToKeySym(static_cast<wchar_t>(0xD83D), &keySym));
  EXPECT_FALSE(KeySymTables::unicodeToKeySym(static_cast<wchar_t>(0x110000), &keySym));
  EXPECT_EQ(0x0104, KeySymTables::findUnicodeByKeySym(0x01A1));
  EXPECT_EQ(0x20AC, KeySymTables::findUnicodeByKeySym(0x20AC));
  EXPECT_EQ(0x41, KeySymTables::findUnicodeByKeySym(0x41));
}

TEST(KeySymTablesTest, EveryTableKeySymRoundTripsThroughItsCharacter)
{
  // Every legacy keysym of the table gives a character, and that character maps back to a
  // keysym that gives the same character again.
  int found = 0;
  for (uint32_t keySym = 0x100; keySym <= 0x20AC; keySym++) {
    int32_t unicode = KeySymTables::findUnicodeByKeySym(keySym);
    if (unicode < 0) {
      continue;
    }
    found++;
    uint32_t back = 0;
    ASSERT_TRUE(KeySymTables::unicodeToKeySym(static_cast<wchar_t>(unicode), &back));
    EXPECT_EQ(unicode, KeySymTables::findUnicodeByKeySym(back)) << std::hex << keySym;
  }
  EXPECT_GT(found, 750);
}
