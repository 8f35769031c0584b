/*
 * Feeds Windows virtual key codes and characters to an RfbKeySym and compares the X11 key symbols
 * it reports, in exact order, with the expected ones. The fixture is itself the listener, so
 * events land in m_sent and takeSent() hands them over and empties the record. Keyboard state,
 * logger and sleeper are replaced by recording or settable ones, while the layouts are real xkb
 * ones. useLayout() has to run first in a test, because it creates the object that press(),
 * release() and tap() drive.
 */
#include "rfb/common/LogWriter.h"
#include "rfb/common/Logger.h"
#include "rfb/common/VirtualKeyCodes.h"
#include "rfb/viewer/KeyboardState.h"
#include "rfb/viewer/RfbKeySym.h"
#include "rfb/viewer/XkbKeyboardLayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

typedef std::pair<uint32_t, bool> KeyEvent;
// Order matters: the tests compare whole sequences, so an extra, missing or swapped event fails.
typedef std::vector<KeyEvent> KeyEvents;

// X11 key symbol values. A Latin-1 character is its own key symbol, which is why the tests can
// write 'a' or 0xE2 directly.
const uint32_t Control_L = 0xFFE3, Control_R = 0xFFE4, Alt_L = 0xFFE9, Alt_R = 0xFFEA;
const uint32_t Meta_L = 0xFFE7, Shift_L = 0xFFE1, Shift_R = 0xFFE2, Return = 0xFF0D;
const uint32_t KP_Enter = 0xFF8D, Super_L = 0xFFEB;

KeyEvent down(uint32_t keySym)
{
  return KeyEvent(keySym, true);
}

KeyEvent up(uint32_t keySym)
{
  return KeyEvent(keySym, false);
}

// The local keyboard cannot be driven from a test: lock keys and held keys are set here.
class FakeKeyboardState : public KeyboardState
{
public:
  FakeKeyboardState() { memset(keys, 0, sizeof(keys)); }
  bool isToggled(uint8_t vk) override
  {
    // Keys other than these two report as not toggled.
    return (vk == VK_SCROLL && scrollLock) || (vk == VK_CAPITAL && capsLock);
  }
  bool getKeyboardState(uint8_t state[256]) override
  {
    // The size is that of the 256-byte member; sizeof(state) would give only the size of a
    // pointer. The bytes are copied even when the call then reports failure.
    memcpy(state, keys, sizeof(keys));
    return readable;
  }

  bool scrollLock = false;
  bool capsLock = false;
  bool readable = true;
  uint8_t keys[256];
};

// Accepts messages of any level, so a line cannot slip past the log test by being logged as mere
// detail.
class RecordingLogger : public Logger
{
public:
  void print(int, const wchar_t *line) override { lines.push_back(line); }
  bool acceptsLevel(int) override { return true; }
  std::vector<std::wstring> lines;
};

class RfbKeySymTest : public ::testing::Test, public RfbKeySymListener
{
protected:
  // The log gets the address of m_logger, which must therefore stay declared before m_log.
  RfbKeySymTest() : m_log(&m_logger) {}

  void onKeySymReady(uint32_t keySym, bool isDown) override
  {
    m_sent.push_back(KeyEvent(keySym, isDown));
  }

  // Builds the converter for one xkb layout, such as "us" or "de", with the fixture as its
  // listener.
  void useLayout(const char *name)
  {
    m_layout = XkbKeyboardLayout::fromNames("evdev", "pc105", name, "", "", "en_US.UTF-8");
    ASSERT_TRUE(m_layout);
    m_keySym.reset(new RfbKeySym(this, &m_log, m_layout.get(), &m_keyboard));
    // The pause is only noted, not waited for. The number of events sent so far is kept with it,
    // so a test can tell what went out before the pause.
    m_keySym->setSleeper([this](int ms) {
      m_sleeps.push_back(ms);
      m_sentBeforeSleep = m_sent.size();
    });
  }

  // The extended flag tells the right Ctrl, Alt and Shift from the left ones, and the keypad Enter
  // from the main one.
  void press(unsigned vk, bool extended = false)
  {
    m_keySym->processKeyEvent(vk, extended ? RfbKeySym::KEY_EXTENDED : 0);
  }
  void release(unsigned vk, bool extended = false)
  {
    m_keySym->processKeyEvent(vk, RfbKeySym::KEY_RELEASED |
                                      (extended ? RfbKeySym::KEY_EXTENDED : 0));
  }
  void tap(unsigned vk)
  {
    press(vk);
    release(vk);
  }
  // Swapping leaves m_sent empty, so the next check sees only what was sent after this call.
  KeyEvents takeSent()
  {
    KeyEvents sent;
    sent.swap(m_sent);
    return sent;
  }

  RecordingLogger m_logger;
  LogWriter m_log;
  FakeKeyboardState m_keyboard;
  std::unique_ptr<XkbKeyboardLayout> m_layout;
  // Holds raw pointers to the log, layout and keyboard above, so it is declared after them and
  // destroyed before them.
  std::unique_ptr<RfbKeySym> m_keySym;
  KeyEvents m_sent;
  std::vector<int> m_sleeps;
  size_t m_sentBeforeSleep = 0;
};

} // namespace

TEST_F(RfbKeySymTest, SpecialKeysAndSidedModifiers)
{
  useLayout("us");
  press(VK_CONTROL, true);
  release(VK_CONTROL, true);
  press(VK_RETURN, true);
  release(VK_RETURN, true);
  tap(VK_RETURN);
  press(VK_SHIFT, true);
  release(VK_SHIFT, true);
  tap(VK_F5);
  // Enter gives KP_Enter with the extended flag and Return without it. 0xFFC2 is F5.
  EXPECT_EQ(KeyEvents({down(Control_R), up(Control_R), down(KP_Enter), up(KP_Enter),
                       down(Return), up(Return), down(Shift_R), up(Shift_R), down(0xFFC2),
                       up(0xFFC2)}),
            takeSent());
}

TEST_F(RfbKeySymTest, TheWindowsKeyIsIgnoredUnlessAllowed)
{
  useLayout("us");
  press(VK_LWIN);
  EXPECT_TRUE(takeSent().empty());
  // Nothing was recorded as held, so focus loss has nothing to release.
  m_keySym->releaseHeldKeysOnFocusLoss();
  EXPECT_TRUE(takeSent().empty());
  m_keySym->setIgnoreWinKey(false);
  press(VK_LWIN);
  m_keySym->releaseHeldKeysOnFocusLoss();
  EXPECT_EQ(KeyEvents({down(Super_L), up(Super_L)}), takeSent());
}

TEST_F(RfbKeySymTest, ControlLettersTravelAsLetters)
{
  useLayout("us");
  press(VK_CONTROL);
  tap('C');
  release(VK_CONTROL);
  // The server gets the letter and the held Ctrl, not the control code 3 that Ctrl+C stands for.
  // Without Shift the letter is lower case, although the virtual key code is 'C'.
  EXPECT_EQ(KeyEvents({down(Control_L), down('c'), up('c'), up(Control_L)}), takeSent());

  press(VK_CONTROL);
  press(VK_SHIFT);
  tap('A');
  release(VK_SHIFT);
  release(VK_CONTROL);
  EXPECT_EQ(KeyEvents({down(Control_L), down(Shift_L), down('A'), up('A'), up(Shift_L),
                       up(Control_L)}),
            takeSent());
  // Ctrl+[ is the escape character 27: sent as 27 + 64, "[".
  press(VK_CONTROL);
  tap(VK_OEM_4);
  release(VK_CONTROL);
  EXPECT_EQ(KeyEvents({down(Control_L), down('['), up('['), up(Control_L)}), takeSent());
}

TEST_F(RfbKeySymTest, AltGrCharactersAreSentWithCtrlAndAltReleased)
{
  useLayout("de");
  // AltGr arrives as left Ctrl followed by right Alt.
  press(VK_CONTROL);
  press(VK_MENU, true);
  tap('Q');
  release(VK_MENU, true);
  release(VK_CONTROL);
  // Two events for the modifiers, five for pressing Q, five for releasing it and two for the
  // modifiers again. Ctrl and Alt are lifted around '@' and put back, so the server sees a plain
  // character but still ends up with both held.
  EXPECT_EQ(KeyEvents({down(Control_L), down(Alt_R),
                       up(Control_L), up(Alt_R), down('@'), down(Control_L), down(Alt_R),
                       up(Control_L), up(Alt_R), up('@'), down(Control_L), down(Alt_R),
                       up(Alt_R), up(Control_L)}),
            takeSent());
  press(VK_CONTROL);
  press(VK_MENU, true);
  tap('E');
  // Index 4 is the character itself: two modifier presses (0, 1) and their two temporary releases
  // (2, 3) come before it. 0x20AC is the euro sign.
  EXPECT_EQ(down(0x20AC), takeSent()[4]);
}

TEST_F(RfbKeySymTest, CtrlAltOnALayoutWithoutAltGrSendsThePlainKey)
{
  useLayout("us");
  press(VK_CONTROL);
  press(VK_MENU);
  tap('Q');
  // No releases surround the letter here, unlike with AltGr: Ctrl and Alt stay down for the
  // server.
  EXPECT_EQ(KeyEvents({down(Control_L), down(Alt_L), down('q'), up('q')}), takeSent());
}

TEST_F(RfbKeySymTest, DeadKeysSendOnlyTheComposedCharacter)
{
  useLayout("de");
  tap(VK_OEM_3); // dead circumflex
  press('A');
  EXPECT_TRUE(takeSent().empty());
  m_keySym->processCharEvent(0xE2, 0); // â
  release('A');
  // The composed character goes out as a press and a release together. Letting go of the A key
  // still sends its own release, as 'a'.
  EXPECT_EQ(KeyEvents({down(0xE2), up(0xE2), up('a')}), takeSent());
  // Later characters are not taken as composed ones.
  m_keySym->processCharEvent(0xE2, 0);
  EXPECT_TRUE(takeSent().empty());

  // A key that does not combine gives both characters; neither is lost.
  tap(VK_OEM_3);
  press('X');
  m_keySym->processCharEvent(L'^', 0);
  m_keySym->processCharEvent(L'x', 0);
  EXPECT_EQ(KeyEvents({down('^'), up('^'), down('x'), up('x')}), takeSent());
  // A character beyond U+FFFF keeps all its bits.
  tap(VK_OEM_3);
  press('X');
  m_keySym->processCharEvent(static_cast<wchar_t>(0x1F600), 0);
  m_keySym->processCharEvent(static_cast<wchar_t>(0x1F600), 0);
  // Beyond Latin-1, X11 forms a key symbol as 0x01000000 plus the code point: 0x1F600 gives
  // 0x0101F600.
  EXPECT_EQ(KeyEvents({down(0x0101F600), up(0x0101F600), down(0x0101F600), up(0x0101F600)}),
            takeSent());
}

TEST_F(RfbKeySymTest, ScrollLockTurnsAltIntoMeta)
{
  useLayout("us");
  m_keyboard.scrollLock = true;
  press(VK_MENU);
  // The release matches the press even when Scroll Lock was switched off meanwhile.
  m_keyboard.scrollLock = false;
  release(VK_MENU);
  press(VK_MENU);
  release(VK_MENU);
  EXPECT_EQ(KeyEvents({down(Meta_L), up(Meta_L), down(Alt_L), up(Alt_L)}), takeSent());
}

TEST_F(RfbKeySymTest, CapsLockReachesTheLayout)
{
  useLayout("us");
  m_keyboard.capsLock = true;
  tap('A');
  // The lock state comes from isToggled(); no Caps Lock key event is sent.
  EXPECT_EQ(KeyEvents({down('A'), up('A')}), takeSent());
}

TEST_F(RfbKeySymTest, FocusLossReleasesHeldModifiersAfterAPause)
{
  useLayout("us");
  press(VK_SHIFT);
  press(VK_CONTROL, true);
  // Drops the two presses, so that the count taken at the pause starts from zero.
  takeSent();
  m_keySym->releaseHeldKeysOnFocusLoss();
  EXPECT_EQ(std::vector<int>({100}), m_sleeps);
  // Zero events at the time of the pause shows that the releases come after it.
  EXPECT_EQ(0u, m_sentBeforeSleep);
  // Ctrl is released before Shift, although Shift was pressed first.
  EXPECT_EQ(KeyEvents({up(Control_R), up(Shift_L)}), takeSent());
  // Released once only.
  m_keySym->releaseHeldKeysOnFocusLoss();
  EXPECT_TRUE(takeSent().empty());
  // The local state was cleared too: a letter is lower case again.
  tap('A');
  EXPECT_EQ(KeyEvents({down('a'), up('a')}), takeSent());
}

TEST_F(RfbKeySymTest, FocusGainTellsTheServerWhichModifiersAreHeld)
{
  useLayout("us");
  // The keyboard reports generic and sided entries, as the left Ctrl and Shift held.
  m_keyboard.keys[VK_SHIFT] = m_keyboard.keys[VK_LSHIFT] = 0x80;
  // The high bit, 0x80, marks a key as held, as in the Windows keyboard state array.
  m_keyboard.keys[VK_CONTROL] = m_keyboard.keys[VK_LCONTROL] = 0x80;
  m_keySym->resyncKeysOnFocusGain();
  EXPECT_EQ(KeyEvents({down(Control_L), down(Shift_L)}), takeSent());
  // What the server already knows is not sent again.
  m_keySym->resyncKeysOnFocusGain();
  EXPECT_TRUE(takeSent().empty());
  // With the keyboard state unreadable nothing changes.
  m_keyboard.readable = false;
  // The array now says that nothing is held, so a resync that used it despite the failure would
  // release both modifiers.
  memset(m_keyboard.keys, 0, sizeof(m_keyboard.keys));
  m_keySym->resyncKeysOnFocusGain();
  EXPECT_TRUE(takeSent().empty());
  m_keyboard.readable = true;
  m_keySym->resyncKeysOnFocusGain();
  // The releases appear only now, which shows that the failed read left the record of held
  // modifiers intact.
  EXPECT_EQ(KeyEvents({up(Control_L), up(Shift_L)}), takeSent());
}

TEST_F(RfbKeySymTest, KeysAndCharactersNeverReachTheLog)
{
  useLayout("de");
  press(VK_SHIFT);
  tap('P');
  release(VK_SHIFT);
  tap(VK_OEM_3);
  tap('E');
  m_keySym->processCharEvent(0xEA, 0);
  press(VK_CONTROL);
  tap('C');
  m_keySym->releaseHeldKeysOnFocusLoss();
  m_keySym->resyncKeysOnFocusGain();
  // Makes sure that keys really were processed; otherwise a clean log would prove nothing.
  EXPECT_FALSE(takeSent().empty());
  // The whole list is compared, so one more line about a key or character would fail the test.
  EXPECT_EQ(std::vector<std::wstring>({L"Process focus loss in the RfbKeySym class",
                                       L"Process focus restoration in the RfbKeySym class"}),
            m_logger.lines);
}
