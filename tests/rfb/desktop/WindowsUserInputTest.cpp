// A viewer's keys and pointer injected through XTest, as an ordinary X client receives them.
#include <algorithm>
#include <memory>
#include <set>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/PrivateXServer.h"
#include "rfb/common/BrokenHandleException.h"
#include "rfb/common/LogWriter.h"
#include "rfb/desktop/WindowsUserInput.h"
#include "support/RequirePeer.h"
#include "TestXClient.h"

namespace {

// For the letters, the keysym value is the character code itself, so 'a' can be used as it is.
const uint32_t XK_a = 'a', XK_c = 'c', XK_m = 'm', XK_Z = 'Z';
const uint32_t XK_EuroSign = 0x20AC;
// Characters beyond Latin-1 can be written as 0x01000000 plus the Unicode code point, here U+4E2D.
const uint32_t XK_zhong = 0x01004E2D;
const uint32_t XK_Control_L = 0xFFE3, XK_Control_R = 0xFFE4, XK_Alt_L = 0xFFE9, XK_Alt_R = 0xFFEA;
const uint32_t XK_Delete = 0xFFFF, XK_BackSpace = 0xFF08, XK_F1 = 0xFFBE;
const uint32_t XK_Switch_VT_1 = 0x1008FE01, XK_Switch_VT_2 = 0x1008FE02;

// Gives each test its own X server with two separate connections: m_input injects and m_client
// listens. Tests send keys or buttons through m_input, then read back through received() what an
// unrelated client got.
class WindowsUserInputTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const std::string error = m_server.start();
    VELMAR_REQUIRE_PEER(error.empty(), "Xvfb: " << error);
    m_client.reset(new TestXClient(m_server.name()));
    // A fatal failure here keeps the test body from running, so tests can use m_client and m_input
    // without checking them.
    ASSERT_TRUE(m_client->isOpen());
    m_input.reset(new WindowsUserInput(nullptr, false, &m_log, m_server.name()));
  }

  void type(uint32_t keySym)
  {
    m_input->setKeyboardEvent(keySym, true);
    m_input->setKeyboardEvent(keySym, false);
  }

  // Everything the client receives up to a marker key typed after the events (its press
  // included).
  std::vector<TestXClient::Event> received()
  {
    // The marker goes through the same injector as the events under test, so those come before it
    // in the client's queue and reading can stop at its release. Lists of presses therefore end
    // with XK_m, and a test must not type that key itself.
    type(XK_m);
    return m_client->eventsUntilRelease(XK_m);
  }

  static std::vector<uint32_t> pressedKeySyms(const std::vector<TestXClient::Event> &events)
  {
    std::vector<uint32_t> out;
    for (const TestXClient::Event &e : events) {
      if (e.kind == TestXClient::Event::KEY_PRESS) {
        out.push_back(e.keySym);
      }
    }
    return out;
  }

  // Members are destroyed in reverse order: the input goes first, while its log and the server
  // still exist, and the server goes last.
  PrivateXServer m_server;
  LogWriter m_log{nullptr};
  std::unique_ptr<TestXClient> m_client;
  std::unique_ptr<WindowsUserInput> m_input;
};

TEST_F(WindowsUserInputTest, CharactersArriveAsTheClientLooksThemUp)
{
  // 'Z' without the viewer's Shift: the injector holds Shift for it; '€' and '中' have no
  // key on the us layout and come through a spare key code.
  for (uint32_t keySym : {XK_a, XK_Z, XK_EuroSign, XK_zhong, XK_a}) {
    // The closing 'a' shows that an ordinary key still arrives correctly after the spare key code
    // has been used.
    type(keySym);
  }
  const std::vector<TestXClient::Event> events = received();
  std::vector<uint32_t> typed;
  for (uint32_t sym : pressedKeySyms(events)) {
    if (sym != 0xFFE1 && sym != 0xFFE2) { // Shift itself
      typed.push_back(sym);
    }
  }
  EXPECT_EQ(typed, (std::vector<uint32_t>{XK_a, XK_Z, XK_EuroSign, XK_zhong, XK_a, XK_m}));
  // This includes the Shift that was held for 'Z'.
  EXPECT_TRUE(m_client->keysDown().empty());
  // The spare key code is given back when the input ends.
  EXPECT_TRUE(m_client->keymapHas(XK_zhong));
  m_input.reset();
  EXPECT_FALSE(m_client->keymapHas(XK_zhong));
}

TEST_F(WindowsUserInputTest, CapsLockDecidesWhetherShiftIsPressed)
{
  const uint32_t XK_Caps_Lock = 0xFFE5, XK_A = 'A';
  type(XK_Caps_Lock);
  type(XK_A);
  type(XK_a);
  // The second press switches the lock off again, so the marker is typed without it.
  type(XK_Caps_Lock);
  std::vector<std::pair<uint32_t, bool>> letters; // keysym, with Shift
  for (const TestXClient::Event &e : received()) {
    // Both letters come from the same key, so the first-level keysym finds them whatever the lock
    // and Shift make of them; Shift, Caps Lock and the marker drop out.
    if (e.kind == TestXClient::Event::KEY_PRESS && e.baseKeySym == XK_a) {
      letters.push_back({e.keySym, (e.state & TestXClient::SHIFT_MASK) != 0});
    }
  }
  // With the lock on, the bare key already gives 'A', while 'a' needs Shift to cancel the lock.
  const std::vector<std::pair<uint32_t, bool>> expected = {{XK_A, false}, {XK_a, true}};
  EXPECT_EQ(letters, expected);
  EXPECT_TRUE(m_client->keysDown().empty());
}

TEST_F(WindowsUserInputTest, ControlCArrivesAsControlWithC)
{
  m_input->setKeyboardEvent(XK_Control_L, true);
  type(XK_c);
  m_input->setKeyboardEvent(XK_Control_L, false);
  const std::vector<TestXClient::Event> events = received();
  bool seen = false;
  for (const TestXClient::Event &e : events) {
    if (e.kind == TestXClient::Event::KEY_PRESS && e.baseKeySym == XK_c) {
      seen = true;
      EXPECT_TRUE(e.state & TestXClient::CONTROL_MASK);
      EXPECT_FALSE(e.state & TestXClient::SHIFT_MASK);
    }
  }
  // Without a matching press the loop would check nothing and the test would pass emptily.
  EXPECT_TRUE(seen);
  EXPECT_TRUE(m_client->keysDown().empty());
}

TEST_F(WindowsUserInputTest, ButtonsAndWheelSteps)
{
  const Point at(100, 200);
  // Left, middle, right pressed and released; each wheel bit set twice in a row steps once.
  const uint8_t masks[] = {1, 0, 2, 0, 4, 0, 8, 8, 0, 16, 0, 32, 0, 64, 0};
  for (uint8_t mask : masks) {
    m_input->setMouseEvent(&at, mask);
  }
  std::vector<std::pair<int, unsigned>> buttons;
  for (const TestXClient::Event &e : received()) {
    if (e.kind != TestXClient::Event::KEY_PRESS && e.kind != TestXClient::Event::KEY_RELEASE) {
      buttons.push_back({e.kind == TestXClient::Event::BUTTON_PRESS ? 1 : 0, e.button});
    }
  }
  // The first number is 1 for a press and 0 for a release, the second is the X button. Bit n of
  // the mask stands for button n + 1, so 64 (bit 6) is button 7, and the run 8, 8, 0 gives just
  // {1, 4}, {0, 4}.
  const std::vector<std::pair<int, unsigned>> expected = {
    {1, 1}, {0, 1}, {1, 2}, {0, 2}, {1, 3}, {0, 3}, {1, 4}, {0, 4},
    {1, 5}, {0, 5}, {1, 6}, {0, 6}, {1, 7}, {0, 7}};
  EXPECT_EQ(buttons, expected);
}

// The combinations a viewer must never complete, in every order of their keys.
TEST_F(WindowsUserInputTest, DangerousCombinationsAreNeverTyped)
{
  const std::vector<std::vector<uint32_t>> sequences = {
    {XK_Control_L, XK_Alt_L, XK_Delete},   {XK_Alt_L, XK_Control_L, XK_Delete},
    {XK_Delete, XK_Control_L, XK_Alt_L},   {XK_Delete, XK_Alt_R, XK_Control_R},
    {XK_Control_L, XK_Alt_L, XK_BackSpace}, {XK_BackSpace, XK_Control_L, XK_Alt_L},
    {XK_Control_R, XK_Alt_R, XK_F1},       {XK_F1, XK_Alt_L, XK_Control_L},
    {XK_Switch_VT_1},                      {XK_Control_L, XK_Alt_L, XK_Switch_VT_2},
  };
  for (const std::vector<uint32_t> &sequence : sequences) {
    for (uint32_t keySym : sequence) {
      m_input->setKeyboardEvent(keySym, true);
    }
    // Keys go up in reverse order, the refused one included, so each sequence starts with nothing
    // held.
    for (auto it = sequence.rbegin(); it != sequence.rend(); ++it) {
      m_input->setKeyboardEvent(*it, false);
    }
  }
  const std::vector<TestXClient::Event> events = received();
  // The client's view of the keys held, by the keysym of each key's first level.
  std::multiset<uint32_t> held;
  auto isDangerous = [](uint32_t sym) {
    return sym == XK_Delete || sym == XK_BackSpace || sym == XK_F1;
  };
  // The total expected below is 19: 16 from the eight three-key sequences, 2 for the Control and
  // Alt before XK_Switch_VT_2, and 1 for the marker. XK_Switch_VT_1 alone adds nothing.
  int pressesSeen = 0;
  for (const TestXClient::Event &e : events) {
    // This range holds the keysyms that switch to virtual terminals 1 to 12; neither a press nor a
    // release may carry one.
    ASSERT_TRUE(e.keySym < 0x1008FE01 || e.keySym > 0x1008FE0C);
    if (e.kind == TestXClient::Event::KEY_PRESS) {
      pressesSeen++;
      // The first-level keysym does not change with the modifiers, so a release finds its press
      // even if Control or Alt changed in between.
      held.insert(e.baseKeySym);
    } else if (e.kind == TestXClient::Event::KEY_RELEASE) {
      auto it = held.find(e.baseKeySym);
      if (it != held.end()) {
        // Erasing by iterator removes one entry; erasing by value would drop every key with that
        // keysym.
        held.erase(it);
      }
    }
    const bool control = held.count(XK_Control_L) + held.count(XK_Control_R) > 0;
    const bool alt = held.count(XK_Alt_L) + held.count(XK_Alt_R) > 0;
    bool dangerous = false;
    for (uint32_t sym : held) {
      dangerous = dangerous || isDangerous(sym);
    }
    // Checked after each event, so even a combination held for a moment is caught.
    EXPECT_FALSE(control && alt && dangerous);
  }
  // Everything else of the sequences did arrive: two keys of each three-key sequence, and
  // the marker.
  EXPECT_EQ(pressesSeen, 2 * 8 + 2 + 1);
  EXPECT_TRUE(m_client->keysDown().empty());
}

TEST_F(WindowsUserInputTest, ViewerDeleteWhileTheMemberHoldsControlAndAlt)
{
  const int KEYCODE_Control_L = 37, KEYCODE_Alt_L = 64;
  // These presses come from m_client, so the injector has not sent them itself and cannot rely on
  // its own record of held keys.
  ASSERT_TRUE(m_client->localKeyEvent(KEYCODE_Control_L, true));
  ASSERT_TRUE(m_client->localKeyEvent(KEYCODE_Alt_L, true));
  // Control and Alt are both down here, so neither of these two keys may arrive.
  type(XK_Delete);
  type(XK_BackSpace);
  ASSERT_TRUE(m_client->localKeyEvent(KEYCODE_Alt_L, false));
  ASSERT_TRUE(m_client->localKeyEvent(KEYCODE_Control_L, false));
  type(XK_Delete);
  std::vector<uint32_t> typed;
  for (const TestXClient::Event &e : received()) {
    if (e.kind == TestXClient::Event::KEY_PRESS && e.baseKeySym != XK_Control_L &&
        e.baseKeySym != XK_Alt_L) {
      typed.push_back(e.baseKeySym);
    }
  }
  // Only the Delete typed after the member let go.
  EXPECT_EQ(typed, (std::vector<uint32_t>{XK_Delete, XK_m}));
}

TEST_F(WindowsUserInputTest, ModifiersHeldByViewersAreReleasedAtTheEnd)
{
  m_input->setKeyboardEvent(XK_Control_L, true);
  m_input->setKeyboardEvent(XK_Alt_R, true);
  m_input->setKeyboardEvent(0xFFE1, true);
  // Reading up to the marker makes sure the three presses have been processed before the held keys
  // are queried.
  received();
  // Shows that something was held, without which the check after the reset would prove nothing.
  EXPECT_FALSE(m_client->keysDown().empty());
  m_input.reset();
  EXPECT_TRUE(m_client->keysDown().empty());
}

TEST_F(WindowsUserInputTest, ScreenQueries)
{
  Rect primary;
  m_input->getPrimaryDisplayCoords(&primary);
  EXPECT_EQ(primary, Rect(0, 0, 1024, 768));
  // The second rectangle starts non-empty, so the later comparison proves that a display number
  // that does not exist clears it.
  Rect first, unknown(1, 2, 3, 4);
  m_input->displayRect(&first, 1);
  m_input->displayRect(&unknown, 7);
  EXPECT_EQ(first, Rect(0, 0, 1024, 768));
  EXPECT_EQ(unknown, Rect());
  Rect broken;
  EXPECT_THROW(m_input->windowRect(0x7FFFFFF, &broken), BrokenHandleException);
  StringStorage title(L"INPUT Test");
  const uint32_t window = m_input->findWindowByName(&title);
  // Stops here when no window was found, since the next query needs a real window id.
  ASSERT_NE(window, 0u);
  Rect windowArea;
  m_input->windowRect(window, &windowArea);
  EXPECT_EQ(windowArea, Rect(0, 0, 1024, 768));
  Region mine, others;
  m_input->applicationRegion(static_cast<unsigned>(::getpid()), &mine);
  // The server is private to this test, so the neighbouring process id has no windows on it.
  m_input->applicationRegion(static_cast<unsigned>(::getpid()) + 1, &others);
  EXPECT_EQ(mine.getBounds(), Rect(0, 0, 1024, 768));
  EXPECT_TRUE(others.isEmpty());
  StringStorage desktop, user;
  m_input->currentUserAndDesktop(&desktop, &user);
  // Only the user name is checked; the desktop name is left open.
  EXPECT_FALSE(user.isEmpty());
}

} // namespace
