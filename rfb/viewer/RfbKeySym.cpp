/*
 * Turns the window's key messages into keysym events for the listener. Each press or release first
 * updates two tables, one of keys as the window reports them, which the layout reads, and one with
 * left and right modifiers told apart, from which held modifiers are released and pressed again.
 * The key then goes out through the virtual-key table or, failing that, as characters from the
 * layout. A dead key sends nothing itself but lets processCharEvent deliver what it composes.
 * Focus loss and gain adjust both tables and send the difference. All output passes through
 * emitKeySym.
 */
#include "rfb/viewer/RfbKeySym.h"

#include "rfb/common/KeySymTables.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/VirtualKeyCodes.h"
#include "rfb/viewer/KeyboardLayout.h"
#include "rfb/viewer/KeyboardState.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

const uint32_t XK_Alt_L = 0xFFE9;
const uint32_t XK_Alt_R = 0xFFEA;
const uint32_t XK_Meta_L = 0xFFE7;
const uint32_t XK_Meta_R = 0xFFE8;
const uint32_t XK_Return = 0xFF0D;
const uint32_t XK_KP_Enter = 0xFF8D;

const int CHAR_BUFFER_LENGTH = 20;
const int FOCUS_LOSS_DELAY_MS = 100;

struct KeyPair {
  uint8_t localKey;
  uint8_t serverKey;
};

// Modifiers as the window reports them and as the server has been told of them.
const KeyPair MODIFIER_PAIRS[] = {
  {VK_CONTROL, VK_LCONTROL}, {VK_RCONTROL, VK_RCONTROL}, {VK_LCONTROL, VK_LCONTROL},
  {VK_MENU, VK_LMENU},       {VK_LMENU, VK_LMENU},       {VK_RMENU, VK_RMENU},
  {VK_SHIFT, VK_LSHIFT},     {VK_RSHIFT, VK_RSHIFT},     {VK_LSHIFT, VK_LSHIFT},
  {VK_LWIN, VK_LWIN},        {VK_RWIN, VK_RWIN},
};
// The Windows keys are released on focus loss but not read back on focus gain.
const int RESYNC_PAIR_COUNT = 9;

const uint8_t CONTROL_AND_ALT[] = {VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU};

} // namespace

RfbKeySym::RfbKeySym(RfbKeySymListener *listener, LogWriter *log, KeyboardLayout *layout,
                     KeyboardState *keyboard)
  : m_listener(listener),
    m_leftMetaIsPressed(false),
    m_rightMetaIsPressed(false),
    m_allowProcessCharEvent(false),
    m_expectedChars(0),
    m_log(log),
    m_ignoreWinKey(true),
    m_layout(layout),
    m_keyboard(keyboard),
    m_sleeper([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); })
{
  memset(m_localKeyState, 0, sizeof(m_localKeyState));
  memset(m_serverKeyState, 0, sizeof(m_serverKeyState));
}

RfbKeySym::~RfbKeySym()
{
}

void RfbKeySym::processKeyEvent(unsigned int virtualKey, uint32_t keyData)
{
  // Nothing about the key is logged: key events may carry passwords.
  if (virtualKey > 0xFF) {
    // Both key tables have 256 entries, so a larger code would index past their end.
    return;
  }
  uint8_t vk = static_cast<uint8_t>(virtualKey);
  if (m_ignoreWinKey && (vk == VK_LWIN || vk == VK_RWIN)) {
    return;
  }
  bool down = (keyData & KEY_RELEASED) == 0;
  // The modifiers as they were before this event.
  bool ctrl = (m_serverKeyState[VK_LCONTROL] & 0x80) || (m_serverKeyState[VK_RCONTROL] & 0x80);
  bool alt = (m_serverKeyState[VK_LMENU] & 0x80) || (m_serverKeyState[VK_RMENU] & 0x80);
  bool shift = (m_serverKeyState[VK_LSHIFT] & 0x80) || (m_serverKeyState[VK_RSHIFT] & 0x80);
  bool capsToggled = m_keyboard->isToggled(VK_CAPITAL);

  m_localKeyState[vk] = down ? 0x80 : 0;
  // The layout takes Caps Lock from the low bit, as a toggle. When the key is Caps Lock itself,
  // this replaces the pressed bit stored just above.
  m_localKeyState[VK_CAPITAL] = capsToggled ? 1 : 0;

  bool extended = (keyData & KEY_EXTENDED) != 0;
  // The local table has already been updated under the code as reported; only the server table and
  // the lookups below use the sided code. Ctrl with the extended bit is stored locally as
  // VK_CONTROL and for the server as VK_RCONTROL.
  switch (vk) {
  case VK_CONTROL:
    vk = extended ? VK_RCONTROL : VK_LCONTROL;
    break;
  case VK_MENU:
    vk = extended ? VK_RMENU : VK_LMENU;
    break;
  case VK_SHIFT:
    vk = extended ? VK_RSHIFT : VK_LSHIFT;
    break;
  }
  m_serverKeyState[vk] = down ? 0x80 : 0;

  uint32_t keySym = 0;
  if (KeySymTables::virtualKeyToKeySym(vk, &keySym)) {
    // Both Enter keys share one virtual key, and only the extended bit tells the keypad's apart.
    if (keySym == XK_Return && extended) {
      keySym = XK_KP_Enter;
    }
    emitKeySym(keySym, down);
    return;
  }

  wchar_t chars[CHAR_BUFFER_LENGTH];
  // The layout may change its pending dead key during a call, so a key that gives characters is
  // asked twice. If the first call gives two characters and the second gives one, the dead key did
  // not combine, and firstCount keeps the 2 for processCharEvent.
  int count = m_layout->toUnicode(vk, m_localKeyState, chars, CHAR_BUFFER_LENGTH, !down);
  int firstCount = count;
  if (count > 0) {
    count = m_layout->toUnicode(vk, m_localKeyState, chars, CHAR_BUFFER_LENGTH, !down);
  }

  if (count == 1 && m_allowProcessCharEvent) {
    // This press completes a dead key: its characters come through processCharEvent.
    if (down && firstCount > 0) {
      m_expectedChars = firstCount;
    }
    return;
  }
  if (count == -1) {
    // Only the press of a dead key opens processCharEvent; its release must not restart the wait.
    if (down) {
      m_allowProcessCharEvent = true;
      m_expectedChars = 0;
    }
    return;
  }
  if (count == 0) {
    // Try the character without Ctrl and Alt (Ctrl+Alt+key on a layout without AltGr).
    uint8_t state[256];
    // A copy is changed, so the held modifiers stay recorded for the next key. Unlike
    // sendCharacters, this path leaves Ctrl and Alt down on the server.
    memcpy(state, m_localKeyState, sizeof(state));
    state[VK_CONTROL] = state[VK_MENU] = 0;
    state[VK_LCONTROL] = state[VK_RCONTROL] = 0;
    state[VK_LMENU] = state[VK_RMENU] = 0;
    count = m_layout->toUnicode(vk, state, chars, CHAR_BUFFER_LENGTH, !down);
    if (count == 1 && KeySymTables::unicodeToKeySym(chars[0], &keySym)) {
      emitKeySym(keySym, down);
    }
    return;
  }
  if (count > 0) {
    sendCharacters(chars, count, down, ctrl, alt, shift);
  }
}

void RfbKeySym::sendCharacters(const wchar_t *chars, int count, bool down, bool ctrl, bool alt,
                               bool shift)
{
  bool altGr = ctrl && alt;
  bool ctrlOnly = ctrl && !alt;
  // Ctrl and Alt together act as AltGr and have already shaped the character. Left down, they
  // would make the server see a shortcut instead.
  if (altGr) {
    releaseControlAndAlt();
  }
  for (int i = 0; i < count; i++) {
    wchar_t c = chars[i];
    // The layout gives control characters while Ctrl is held, and they are turned back into
    // printable ones: 1 becomes 97, "a", or 65, "A", with Shift, and 27 becomes 91, "[".
    if (ctrlOnly && c >= 0 && c < 32) {
      // Ctrl+A is sent as "a" with Ctrl held, Ctrl+Shift+A as "A".
      c += (c >= 1 && c <= 26 && !shift) ? 96 : 64;
    }
    uint32_t keySym = 0;
    if (KeySymTables::unicodeToKeySym(c, &keySym)) {
      emitKeySym(keySym, down);
    }
  }
  if (altGr) {
    pressControlAndAltAgain();
  }
}

void RfbKeySym::processCharEvent(wchar_t charCode, uint32_t keyData)
{
  // Other characters were already sent by processKeyEvent and would arrive twice.
  if (!m_allowProcessCharEvent) {
    return;
  }
  // A dead key that did not combine gives two characters; both are sent.
  if (m_expectedChars > 1) {
    // With two characters expected, the first call leaves 1 and stays open; the second takes the
    // other branch and closes.
    m_expectedChars--;
  } else {
    m_allowProcessCharEvent = false;
    m_expectedChars = 0;
  }
  uint32_t keySym = 0;
  if (KeySymTables::unicodeToKeySym(charCode, &keySym)) {
    // processKeyEvent returned without sending this press, so the character gets its press and
    // release together here.
    emitKeySym(keySym, true);
    emitKeySym(keySym, false);
  }
}

void RfbKeySym::sendServerKey(uint8_t virtualKey, bool down)
{
  uint32_t keySym = 0;
  if (KeySymTables::virtualKeyToKeySym(virtualKey, &keySym)) {
    emitKeySym(keySym, down);
  }
}

// Leaves m_serverKeyState untouched, because pressControlAndAltAgain reads it to find which keys
// to press again.
void RfbKeySym::releaseControlAndAlt()
{
  for (uint8_t vk : CONTROL_AND_ALT) {
    if (m_serverKeyState[vk] & 0x80) {
      sendServerKey(vk, false);
    }
  }
}

void RfbKeySym::pressControlAndAltAgain()
{
  for (uint8_t vk : CONTROL_AND_ALT) {
    if (m_serverKeyState[vk] & 0x80) {
      sendServerKey(vk, true);
    }
  }
}

void RfbKeySym::releaseHeldKeysOnFocusLoss()
{
  if (m_log) {
    m_log->info(L"Process focus loss in the RfbKeySym class");
  }
  m_sleeper(FOCUS_LOSS_DELAY_MS);
  for (const KeyPair &pair : MODIFIER_PAIRS) {
    m_localKeyState[pair.localKey] = 0;
    if (m_serverKeyState[pair.serverKey] & 0x80) {
      // Several pairs share a server key, such as VK_CONTROL and VK_LCONTROL. Clearing the entry
      // at the first match keeps the release from being sent twice.
      m_serverKeyState[pair.serverKey] = 0;
      sendServerKey(pair.serverKey, false);
    }
  }
}

void RfbKeySym::resyncKeysOnFocusGain()
{
  if (m_log) {
    m_log->info(L"Process focus restoration in the RfbKeySym class");
  }
  uint8_t keyboard[256];
  if (!m_keyboard->getKeyboardState(keyboard)) {
    return;
  }
  // The count relies on the Windows keys standing last in the table. For each modifier the generic
  // pair precedes the left one, so the left key's own state has the last word on the shared server
  // entry.
  for (int i = 0; i < RESYNC_PAIR_COUNT; i++) {
    const KeyPair &pair = MODIFIER_PAIRS[i];
    uint8_t state = (keyboard[pair.localKey] & 0x80) ? 0x80 : 0;
    m_localKeyState[pair.localKey] = state;
    bool changed = (m_serverKeyState[pair.serverKey] & 0x80) != state;
    m_serverKeyState[pair.serverKey] = state;
    if (changed) {
      sendServerKey(pair.serverKey, state != 0);
    }
  }
}

void RfbKeySym::emitKeySym(uint32_t keySym, bool down)
{
  if (keySym == XK_Alt_L || keySym == XK_Alt_R) {
    bool left = keySym == XK_Alt_L;
    bool &metaPressed = left ? m_leftMetaIsPressed : m_rightMetaIsPressed;
    // A release goes out as its press did, even when Scroll Lock changed in between, so
    // that the server is not left holding Alt or Meta.
    bool asMeta = down ? m_keyboard->isToggled(VK_SCROLL) : metaPressed;
    if (asMeta) {
      metaPressed = down;
      emitCheckedKeySym(left ? XK_Meta_L : XK_Meta_R, down);
      return;
    }
  }
  emitCheckedKeySym(keySym, down);
}

void RfbKeySym::emitCheckedKeySym(uint32_t keySym, bool down)
{
  m_listener->onKeySymReady(keySym, down);
}
