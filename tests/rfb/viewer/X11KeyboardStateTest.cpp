#include "rfb/common/VirtualKeyCodes.h"
#include "rfb/viewer/X11KeyboardState.h"
#include "rfb/viewer/XkbKeyboardLayout.h"
#include "support/RequirePeer.h"

// Google Test first: the X headers define macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A private Xvfb of two screens for these tests, so that keys pressed here reach no other
// test's windows and no server reset between test processes can refuse the connection. Xvfb
// reports its display number through -displayfd once it accepts connections.
class PrivateXServer
{
public:
  bool start()
  {
    int fds[2];
    if (pipe(fds) != 0) {
      return false;
    }
    m_pid = fork();
    if (m_pid == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp",
             "-screen", "0", "320x240x24", "-screen", "1", "320x240x24",
             static_cast<char *>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (m_pid < 0) {
      close(fds[0]);
      return false;
    }
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      return false;
    }
    m_name = ":" + number;
    return true;
  }

  void stop()
  {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
  }

  const std::string &name() const { return m_name; }

private:
  pid_t m_pid = -1;
  std::string m_name;
};

// Keys are pressed through XTest on the private server and always released again.
class X11KeyboardStateTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    s_server = new PrivateXServer();
    if (!s_server->start()) {
      delete s_server;
      s_server = nullptr;
    }
  }

  static void TearDownTestSuite()
  {
    if (s_server) {
      s_server->stop();
      delete s_server;
      s_server = nullptr;
    }
  }

  void SetUp() override
  {
    VELMAR_REQUIRE_PEER(s_server, "Xvfb could not be started");
    m_display = XOpenDisplay(s_server->name().c_str());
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

  static PrivateXServer *s_server;
  Display *m_display = nullptr;
  std::unique_ptr<XkbKeyboardLayout> m_layout;
  std::unique_ptr<X11KeyboardState> m_state;
};

PrivateXServer *X11KeyboardStateTest::s_server = nullptr;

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
  EXPECT_EQ(0u, m_state->getActiveGroup());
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

// The server names its layout on the first screen's root window only: a viewer on the second
// screen must still find it, or it drops every key.
TEST_F(X11KeyboardStateTest, AClientOfTheSecondScreenFindsTheLayout)
{
  Display *second = XOpenDisplay((s_server->name() + ".1").c_str());
  ASSERT_NE(nullptr, second);
  ASSERT_EQ(1, DefaultScreen(second));
  std::unique_ptr<XkbKeyboardLayout> layout = X11KeyboardState::loadLayout(second);
  XCloseDisplay(second);
  ASSERT_TRUE(layout);
  uint8_t none[256] = {};
  wchar_t out[4];
  ASSERT_EQ(1, layout->toUnicode('Q', none, out, 4, false));
  EXPECT_EQ(L'q', out[0]);
}
