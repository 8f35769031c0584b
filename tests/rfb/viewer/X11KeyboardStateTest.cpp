#include "rfb/common/VirtualKeyCodes.h"
#include "rfb/viewer/X11KeyboardState.h"
#include "rfb/viewer/XkbKeyboardLayout.h"

// Google Test first: the X headers define macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace {

// Runs against the X server in DISPLAY (the tests run under xvfb-run); keys are pressed
// through XTest and always released again.
class X11KeyboardStateTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const char *name = getenv("DISPLAY");
    if (!name || !*name) {
      GTEST_SKIP() << "needs an X server (run the tests under xvfb-run)";
    }
    m_display = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, m_display);
    // X servers name their keyboard configuration on the root window.
    m_layout = X11KeyboardState::loadLayout(m_display);
    ASSERT_TRUE(m_layout);
    m_state.reset(new X11KeyboardState(m_display, m_layout.get()));
  }

  void TearDown() override
  {
    if (m_display) {
      XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask, 0);
      XSync(m_display, False);
      m_state.reset();
      XCloseDisplay(m_display);
    }
  }

  void key(KeySym keySym, bool down)
  {
    KeyCode code = XKeysymToKeycode(m_display, keySym);
    ASSERT_NE(0, code);
    XTestFakeKeyEvent(m_display, code, down ? True : False, 0);
    XSync(m_display, False);
  }

  Display *m_display = nullptr;
  std::unique_ptr<XkbKeyboardLayout> m_layout;
  std::unique_ptr<X11KeyboardState> m_state;
};

} // namespace

TEST_F(X11KeyboardStateTest, HeldKeysAreReportedGenericAndSided)
{
  uint8_t state[256];
  ASSERT_TRUE(m_state->getKeyboardState(state));
  EXPECT_EQ(0, state[VK_SHIFT] & 0x80);

  key(XK_Shift_L, true);
  key(XK_Control_R, true);
  key(XK_a, true);
  ASSERT_TRUE(m_state->getKeyboardState(state));
  key(XK_a, false);
  key(XK_Control_R, false);
  key(XK_Shift_L, false);
  EXPECT_EQ(0x80, state[VK_SHIFT] & 0x80);
  EXPECT_EQ(0x80, state[VK_LSHIFT] & 0x80);
  EXPECT_EQ(0, state[VK_RSHIFT] & 0x80);
  EXPECT_EQ(0x80, state[VK_CONTROL] & 0x80);
  EXPECT_EQ(0x80, state[VK_RCONTROL] & 0x80);
  EXPECT_EQ(0, state[VK_LCONTROL] & 0x80);
  EXPECT_EQ(0x80, state['A'] & 0x80);

  ASSERT_TRUE(m_state->getKeyboardState(state));
  EXPECT_EQ(0, state[VK_SHIFT] & 0x80);
  EXPECT_EQ(0, state['A'] & 0x80);
}

TEST_F(X11KeyboardStateTest, TheServersLayoutTypesItsCharacters)
{
  uint8_t none[256] = {};
  wchar_t out[4];
  ASSERT_EQ(1, m_layout->toUnicode('A', none, out, 4, false));
  EXPECT_EQ(L'a', out[0]);
  uint8_t vk = 0;
  bool extended = false;
  ASSERT_TRUE(m_layout->translateKeycode(XKeysymToKeycode(m_display, XK_Return), true, &vk,
                                         &extended));
  EXPECT_EQ(VK_RETURN, vk);
}

TEST_F(X11KeyboardStateTest, CapsLockIsSeenAsToggled)
{
  EXPECT_FALSE(m_state->isToggled(VK_CAPITAL));
  XkbLockModifiers(m_display, XkbUseCoreKbd, LockMask, LockMask);
  XSync(m_display, False);
  EXPECT_TRUE(m_state->isToggled(VK_CAPITAL));
  uint8_t state[256];
  ASSERT_TRUE(m_state->getKeyboardState(state));
  EXPECT_EQ(1, state[VK_CAPITAL] & 1);
  EXPECT_FALSE(m_state->isToggled('A'));
}
