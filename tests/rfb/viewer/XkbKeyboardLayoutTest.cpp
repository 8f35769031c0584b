#include "rfb/common/VirtualKeyCodes.h"
#include "rfb/viewer/XkbKeyboardLayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The XKB keycode of an evdev key code.
uint32_t xkbKey(uint32_t evdev)
{
  return evdev + 8;
}

class XkbKeyboardLayoutTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_us = XkbKeyboardLayout::fromNames("evdev", "pc105", "us", "", "", "en_US.UTF-8");
    m_de = XkbKeyboardLayout::fromNames("evdev", "pc105", "de", "", "", "en_US.UTF-8");
    ASSERT_TRUE(m_us);
    ASSERT_TRUE(m_de);
    memset(m_state, 0, sizeof(m_state));
  }

  // What the key types with the keys in `held` down (and Caps Lock when caps).
  std::wstring type(XkbKeyboardLayout *layout, uint8_t vk, std::initializer_list<uint8_t> held,
                    bool caps = false, int *result = nullptr)
  {
    uint8_t state[256] = {};
    for (uint8_t h : held) {
      state[h] = 0x80;
    }
    state[VK_CAPITAL] = caps ? 1 : 0;
    wchar_t out[20];
    int n = layout->toUnicode(vk, state, out, 20, false);
    if (result) {
      *result = n;
    }
    return n > 0 ? std::wstring(out, n) : std::wstring();
  }

  std::unique_ptr<XkbKeyboardLayout> m_us;
  std::unique_ptr<XkbKeyboardLayout> m_de;
  uint8_t m_state[256];
};

} // namespace

TEST_F(XkbKeyboardLayoutTest, LevelsShiftCapsAltGrAndControlCharacters)
{
  struct Case {
    bool german;
    uint8_t vk;
    std::initializer_list<uint8_t> held;
    bool caps;
    std::wstring expected;
  } cases[] = {
    {false, 'A', {}, false, L"a"},
    {false, 'A', {VK_SHIFT}, false, L"A"},
    {false, 'A', {}, true, L"A"},
    {false, '1', {}, true, L"1"},           // Caps Lock leaves digits alone
    {false, '2', {VK_LSHIFT}, false, L"@"},
    {false, VK_OEM_1, {}, false, L";"},
    {false, 'C', {VK_CONTROL}, false, L"\x03"},
    {false, 'C', {VK_LCONTROL, VK_SHIFT}, false, L"\x03"},
    {false, VK_OEM_4, {VK_CONTROL}, false, L"\x1b"},
    {false, 'A', {VK_MENU}, false, L"a"},   // Alt alone does not change the character
    {false, 'Q', {VK_CONTROL, VK_MENU}, false, L""}, // no AltGr level on a US layout
    {true, 'Q', {VK_CONTROL, VK_MENU}, false, L"@"},
    {true, 'Q', {VK_LCONTROL, VK_RMENU}, false, L"@"},
    {true, 'E', {VK_CONTROL, VK_MENU}, false, L"\x20ac"},
    {true, '7', {VK_CONTROL, VK_MENU}, false, L"{"},
    {true, 'Z', {}, false, L"z"},           // the key beside T on a German keyboard
    {true, 'Y', {VK_SHIFT}, false, L"Y"},
    {true, '3', {VK_SHIFT}, false, L"\x00a7"},
    {true, VK_OEM_102, {}, false, L"<"},
    {true, 'A', {VK_CONTROL, VK_MENU}, false, L"\x00e6"}, // the Linux German layout has æ there
  };
  for (const Case &c : cases) {
    XkbKeyboardLayout *layout = c.german ? m_de.get() : m_us.get();
    EXPECT_EQ(c.expected, type(layout, c.vk, c.held, c.caps))
        << (c.german ? "de" : "us") << " vk " << int(c.vk);
  }
}

TEST_F(XkbKeyboardLayoutTest, GermanKeysMapToTheirLetters)
{
  uint8_t vk = 0;
  bool extended = true;
  // evdev 21 is Y on a US keyboard and Z on a German one.
  ASSERT_TRUE(m_de->translateKeycode(xkbKey(21), true, &vk, &extended));
  EXPECT_EQ('Z', vk);
  EXPECT_FALSE(extended);
  ASSERT_TRUE(m_us->translateKeycode(xkbKey(21), true, &vk, &extended));
  EXPECT_EQ('Y', vk);
  ASSERT_TRUE(m_de->translateKeycode(xkbKey(97), true, &vk, &extended));
  EXPECT_EQ(VK_CONTROL, vk);
  EXPECT_TRUE(extended);
  ASSERT_TRUE(m_de->translateKeycode(xkbKey(96), true, &vk, &extended));
  EXPECT_EQ(VK_RETURN, vk);
  EXPECT_TRUE(extended);
  ASSERT_TRUE(m_de->translateKeycode(xkbKey(75), true, &vk, &extended));
  EXPECT_EQ(VK_NUMPAD4, vk);
  ASSERT_TRUE(m_de->translateKeycode(xkbKey(75), false, &vk, &extended));
  EXPECT_EQ(VK_LEFT, vk);
  EXPECT_FALSE(extended);
  EXPECT_TRUE(m_de->isAltGr(xkbKey(100)));
  EXPECT_FALSE(m_us->isAltGr(xkbKey(100)));
  EXPECT_FALSE(m_de->translateKeycode(xkbKey(240), true, &vk, &extended));
}

TEST_F(XkbKeyboardLayoutTest, DeadKeysComposeWithTheNextPress)
{
  int result = 0;
  // The German circumflex key (left of 1) is a dead key.
  EXPECT_EQ(L"", type(m_de.get(), VK_OEM_3, {}, false, &result));
  EXPECT_EQ(-1, result);
  // Its release neither completes nor cancels it.
  uint8_t none[256] = {};
  wchar_t out[20];
  EXPECT_EQ(-1, m_de->toUnicode(VK_OEM_3, none, out, 20, true));
  EXPECT_EQ(L"\x00e2", type(m_de.get(), 'A', {}));
  // Consumed: the next press is plain again.
  EXPECT_EQ(L"a", type(m_de.get(), 'A', {}));

  // A key that does not combine types the dead key's character first.
  type(m_de.get(), VK_OEM_3, {});
  EXPECT_EQ(L"^x", type(m_de.get(), 'X', {}, false, &result));
  EXPECT_EQ(2, result);
  // Dead key then space types the accent alone.
  type(m_de.get(), VK_OEM_3, {});
  EXPECT_EQ(L"^", type(m_de.get(), VK_SPACE, {}));
  // The result is cut to the buffer given.
  type(m_de.get(), VK_OEM_3, {});
  EXPECT_EQ(1, m_de->toUnicode('X', none, out, 1, false));
  EXPECT_EQ(L'^', out[0]);
}

TEST_F(XkbKeyboardLayoutTest, KeymapsWithTwoLayoutsFollowTheActiveGroup)
{
  std::unique_ptr<XkbKeyboardLayout> both =
      XkbKeyboardLayout::fromNames("evdev", "pc105", "us,de", "", "", "en_US.UTF-8");
  ASSERT_TRUE(both);
  uint8_t vk = 0;
  bool extended = false;
  ASSERT_TRUE(both->translateKeycode(xkbKey(21), true, &vk, &extended));
  EXPECT_EQ('Y', vk);
  EXPECT_EQ(L"", type(both.get(), 'Q', {VK_CONTROL, VK_MENU}));

  both->setActiveGroup(1);
  EXPECT_EQ(1u, both->getActiveGroup());
  ASSERT_TRUE(both->translateKeycode(xkbKey(21), true, &vk, &extended));
  EXPECT_EQ('Z', vk);
  EXPECT_EQ(L"z", type(both.get(), 'Z', {}));
  EXPECT_EQ(L"@", type(both.get(), 'Q', {VK_CONTROL, VK_MENU}));

  both->setActiveGroup(7);
  EXPECT_EQ(0u, both->getActiveGroup());
  EXPECT_EQ(L"y", type(both.get(), 'Y', {}));
}
