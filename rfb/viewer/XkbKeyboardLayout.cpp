/*
 * Translates between X keycodes, virtual keys and typed characters with libxkbcommon.
 * translateKeycode goes from keycode to virtual key through three tables; mapVirtualKeys uses the
 * same tables to fill m_keycodes for the way back. toUnicode starts from m_keycodes, gets a keysym
 * from keysymFor and lets finishDeadKey join it with a waiting accent. m_group selects the layout
 * in both directions, so changing it refills m_keycodes and forgets the accent. m_state is
 * overwritten on each keysymFor call, while m_pendingDeadKey carries over from one toUnicode call
 * to the next.
 */
#include "rfb/viewer/XkbKeyboardLayout.h"

#include "rfb/common/Utf8Codec.h"
#include "rfb/common/VirtualKeyCodes.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// XKB keycodes are evdev codes plus 8.
const uint32_t EVDEV_OFFSET = 8;

// The extended flag separates two physical keys with one virtual key, such as evdev 28 and 96,
// both VK_RETURN. Table order matters too: mapVirtualKeys keeps the first entry, so VK_RETURN
// leads back to keycode 36.
struct FixedKey {
  uint16_t evdev;
  uint8_t virtualKey;
  bool extended;
};

// Keys whose virtual key does not depend on the layout.
const FixedKey FIXED_KEYS[] = {
  {1, VK_ESCAPE, false},    {14, VK_BACK, false},      {15, VK_TAB, false},
  {28, VK_RETURN, false},   {29, VK_CONTROL, false},   {42, VK_SHIFT, false},
  {54, VK_SHIFT, true},     {56, VK_MENU, false},      {57, VK_SPACE, false},
  {58, VK_CAPITAL, false},  {59, VK_F1, false},        {60, VK_F2, false},
  {61, VK_F3, false},       {62, VK_F4, false},        {63, VK_F5, false},
  {64, VK_F6, false},       {65, VK_F7, false},        {66, VK_F8, false},
  {67, VK_F9, false},       {68, VK_F10, false},       {69, VK_NUMLOCK, false},
  {70, VK_SCROLL, false},   {55, VK_MULTIPLY, false},  {74, VK_SUBTRACT, false},
  {78, VK_ADD, false},      {87, VK_F11, false},       {88, VK_F12, false},
  {96, VK_RETURN, true},    {97, VK_CONTROL, true},    {98, VK_DIVIDE, true},
  {99, VK_SNAPSHOT, false}, {100, VK_MENU, true},      {102, VK_HOME, true},
  {103, VK_UP, true},       {104, VK_PRIOR, true},     {105, VK_LEFT, true},
  {106, VK_RIGHT, true},    {107, VK_END, true},       {108, VK_DOWN, true},
  {109, VK_NEXT, true},     {110, VK_INSERT, true},    {111, VK_DELETE, true},
  {119, VK_PAUSE, false},   {125, VK_LWIN, true},      {126, VK_RWIN, true},
  {127, VK_APPS, true},     {183, VK_F13, false},      {184, VK_F14, false},
  {185, VK_F15, false},     {186, VK_F16, false},      {187, VK_F17, false},
  {188, VK_F18, false},     {189, VK_F19, false},      {190, VK_F20, false},
  {191, VK_F21, false},     {192, VK_F22, false},      {193, VK_F23, false},
  {194, VK_F24, false},
};

// One key with two meanings, chosen by Num Lock. These keys are never reported as extended, which
// tells VK_HOME on the keypad from the separate Home key. Only the Num Lock meaning is entered in
// m_keycodes.
struct KeypadKey {
  uint16_t evdev;
  uint8_t withNumLock;
  uint8_t withoutNumLock;
};

const KeypadKey KEYPAD_KEYS[] = {
  {71, VK_NUMPAD7, VK_HOME},  {72, VK_NUMPAD8, VK_UP},   {73, VK_NUMPAD9, VK_PRIOR},
  {75, VK_NUMPAD4, VK_LEFT},  {76, VK_NUMPAD5, VK_CLEAR}, {77, VK_NUMPAD6, VK_RIGHT},
  {79, VK_NUMPAD1, VK_END},   {80, VK_NUMPAD2, VK_DOWN}, {81, VK_NUMPAD3, VK_NEXT},
  {82, VK_NUMPAD0, VK_INSERT}, {83, VK_DECIMAL, VK_DELETE},
};

// The US key is the fallback for a position whose character on the active layout has no virtual
// key in translateKeycode.
struct CharacterKey {
  uint16_t evdev;
  // The virtual key at this position on a US keyboard.
  uint8_t usVirtualKey;
};

// Keys that type characters, in evdev order.
const CharacterKey CHARACTER_KEYS[] = {
  {2, '1'}, {3, '2'}, {4, '3'}, {5, '4'}, {6, '5'}, {7, '6'}, {8, '7'}, {9, '8'},
  {10, '9'}, {11, '0'}, {12, VK_OEM_MINUS}, {13, VK_OEM_PLUS},
  {16, 'Q'}, {17, 'W'}, {18, 'E'}, {19, 'R'}, {20, 'T'}, {21, 'Y'}, {22, 'U'}, {23, 'I'},
  {24, 'O'}, {25, 'P'}, {26, VK_OEM_4}, {27, VK_OEM_6},
  {30, 'A'}, {31, 'S'}, {32, 'D'}, {33, 'F'}, {34, 'G'}, {35, 'H'}, {36, 'J'}, {37, 'K'},
  {38, 'L'}, {39, VK_OEM_1}, {40, VK_OEM_7}, {41, VK_OEM_3}, {43, VK_OEM_5},
  {44, 'Z'}, {45, 'X'}, {46, 'C'}, {47, 'V'}, {48, 'B'}, {49, 'N'}, {50, 'M'},
  {51, VK_OEM_COMMA}, {52, VK_OEM_PERIOD}, {53, VK_OEM_2}, {86, VK_OEM_102},
};

// The punctuation virtual key of an ASCII character, 0 for none.
uint8_t punctuationKey(uint32_t c)
{
  // Only unshifted US punctuation is listed, because the caller passes what a key types at its
  // first level. A result of 0 makes it keep the US key.
  switch (c) {
  case ';': return VK_OEM_1;
  case '=': return VK_OEM_PLUS;
  case ',': return VK_OEM_COMMA;
  case '-': return VK_OEM_MINUS;
  case '.': return VK_OEM_PERIOD;
  case '/': return VK_OEM_2;
  case '`': return VK_OEM_3;
  case '[': return VK_OEM_4;
  case '\\': return VK_OEM_5;
  case ']': return VK_OEM_6;
  case '\'': return VK_OEM_7;
  default: return 0;
  }
}

bool isDeadKeysym(uint32_t keysym)
{
  // Relies on the dead keysyms lying in one numeric range; a keysym outside these bounds is
  // handled as an ordinary key.
  return keysym >= XKB_KEY_dead_grave && keysym <= XKB_KEY_dead_greek;
}

bool isDown(const uint8_t keyState[256], uint8_t vk)
{
  return (keyState[vk] & 0x80) != 0;
}

// The control character that Ctrl with this character types, 0 for none.
uint32_t controlCharacter(uint32_t c)
{
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    // The low five bits are the same for both cases, so Shift and Caps Lock make no difference: c
    // (0x63) and C (0x43) both give 3.
    return c & 0x1F;
  }
  switch (c) {
  case '[': return 0x1B;
  case '\\': return 0x1C;
  case ']': return 0x1D;
  case '^': return 0x1E;
  case '_': return 0x1F;
  case ' ': return ' ';
  default: return 0;
  }
}

std::string localeForCompose(const std::string &requested)
{
  if (!requested.empty()) {
    return requested;
  }
  // The usual POSIX order of precedence; a variable that is set but empty counts as unset.
  const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char *name : names) {
    const char *value = getenv(name);
    if (value && *value) {
      return value;
    }
  }
  return "C";
}

} // namespace

std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::fromNames(
    const std::string &rules, const std::string &model, const std::string &layout,
    const std::string &variant, const std::string &options, const std::string &composeLocale)
{
  xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) {
    return nullptr;
  }
  xkb_rule_names names;
  names.rules = rules.c_str();
  names.model = model.c_str();
  names.layout = layout.c_str();
  names.variant = variant.c_str();
  names.options = options.c_str();
  xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) {
    xkb_context_unref(context);
    return nullptr;
  }
  // The constructor takes over the keymap but adds its own reference to the context, so the local
  // context reference must still be dropped below.
  std::unique_ptr<XkbKeyboardLayout> result(
      new XkbKeyboardLayout(context, keymap, composeLocale));
  xkb_context_unref(context);
  return result;
}

// Takes ownership of the keymap even on failure: when no context can be made, the keymap is
// released here, so the caller must not release it again.
std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::fromKeymap(xkb_keymap *keymap,
                                                                 const std::string &composeLocale)
{
  if (!keymap) {
    return nullptr;
  }
  xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) {
    xkb_keymap_unref(keymap);
    return nullptr;
  }
  std::unique_ptr<XkbKeyboardLayout> result(
      new XkbKeyboardLayout(context, keymap, composeLocale));
  xkb_context_unref(context);
  return result;
}

XkbKeyboardLayout::XkbKeyboardLayout(xkb_context *context, xkb_keymap *keymap,
                                     const std::string &composeLocale)
  : m_context(xkb_context_ref(context)),
    m_keymap(keymap),
    m_state(xkb_state_new(keymap)),
    m_composeTable(nullptr),
    m_compose(nullptr),
    m_pendingDeadKey(0),
    m_shiftMask(0),
    m_capsMask(0),
    m_levelThreeMask(0),
    m_group(0)
{
  std::string locale = localeForCompose(composeLocale);
  m_composeTable = xkb_compose_table_new_from_locale(m_context, locale.c_str(),
                                                     XKB_COMPOSE_COMPILE_NO_FLAGS);
  // A second attempt with a common UTF-8 locale, so that dead keys can still compose when the
  // user's locale has no table. If this fails as well, m_compose stays null and finishDeadKey
  // finds no combinations.
  if (!m_composeTable && locale != "en_US.UTF-8") {
    m_composeTable = xkb_compose_table_new_from_locale(m_context, "en_US.UTF-8",
                                                       XKB_COMPOSE_COMPILE_NO_FLAGS);
  }
  if (m_composeTable) {
    m_compose = xkb_compose_state_new(m_composeTable, XKB_COMPOSE_STATE_NO_FLAGS);
  }

  auto maskOf = [keymap](const char *name) -> uint32_t {
    xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    // A modifier that the keymap lacks gives an empty mask, which changes nothing when keysymFor
    // combines the masks.
    return index == XKB_MOD_INVALID ? 0 : (1u << index);
  };
  m_shiftMask = maskOf(XKB_MOD_NAME_SHIFT);
  m_capsMask = maskOf(XKB_MOD_NAME_CAPS);
  // The level-three shift sits on Mod5 in the common keymaps.
  m_levelThreeMask = maskOf("Mod5");

  // Needs m_keymap and m_group, which translateKeycode reads through baseKeysym.
  mapVirtualKeys();
}

void XkbKeyboardLayout::mapVirtualKeys()
{
  // Cleared first because setActiveGroup calls this again and an entry is written only while it is
  // 0. The order of the loops is therefore a priority: fixed keys, then keypad, then character
  // keys.
  memset(m_keycodes, 0, sizeof(m_keycodes));
  for (const FixedKey &key : FIXED_KEYS) {
    uint8_t vk = key.virtualKey;
    if (!m_keycodes[vk]) {
      m_keycodes[vk] = key.evdev + EVDEV_OFFSET;
    }
  }
  for (const KeypadKey &key : KEYPAD_KEYS) {
    if (!m_keycodes[key.withNumLock]) {
      m_keycodes[key.withNumLock] = key.evdev + EVDEV_OFFSET;
    }
  }
  for (const CharacterKey &key : CHARACTER_KEYS) {
    uint8_t vk = 0;
    bool extended = false;
    // Asks translateKeycode so that the entry follows the active layout: on a French keyboard
    // evdev 16 types a, so the virtual key A leads to keycode 24 and not to the US position of A.
    if (translateKeycode(key.evdev + EVDEV_OFFSET, true, &vk, &extended) && !m_keycodes[vk]) {
      m_keycodes[vk] = key.evdev + EVDEV_OFFSET;
    }
  }
}

void XkbKeyboardLayout::setActiveGroup(uint32_t group)
{
  // A group that the keymap does not have falls back to the first: with two layouts, group 2
  // becomes 0.
  uint32_t newGroup = group < xkb_keymap_num_layouts(m_keymap) ? group : 0;
  if (newGroup != m_group) {
    m_group = newGroup;
    // An accent typed on the old layout must not join a character of the new one.
    m_pendingDeadKey = 0;
    mapVirtualKeys();
  }
}

uint32_t XkbKeyboardLayout::baseKeysym(uint32_t keycode) const
{
  // A key may have fewer layouts than the keymap, as Return often has just one; its first layout
  // is then used.
  xkb_layout_index_t layout = m_group < xkb_keymap_num_layouts_for_key(m_keymap, keycode)
                                  ? m_group
                                  : 0;
  const xkb_keysym_t *syms = nullptr;
  int count = xkb_keymap_key_get_syms_by_level(m_keymap, keycode, layout, 0, &syms);
  // The keysym without any modifier. If the level holds several, the first stands for the key; 0
  // means it has none.
  return count > 0 ? syms[0] : 0;
}

XkbKeyboardLayout::~XkbKeyboardLayout()
{
  // The compose state and table can be null when no table was loaded; the unref functions accept
  // that.
  xkb_compose_state_unref(m_compose);
  xkb_compose_table_unref(m_composeTable);
  xkb_state_unref(m_state);
  xkb_keymap_unref(m_keymap);
  xkb_context_unref(m_context);
}

// Searches the fixed, keypad and character tables in turn. When none has the key it returns false
// and leaves virtualKey unwritten, though extended is already cleared.
bool XkbKeyboardLayout::translateKeycode(uint32_t keycode, bool numLock, uint8_t *virtualKey,
                                         bool *extended) const
{
  // A keycode below 8 wraps to a huge unsigned number, which matches no table entry.
  uint32_t evdev = keycode - EVDEV_OFFSET;
  *extended = false;
  for (const FixedKey &key : FIXED_KEYS) {
    if (key.evdev == evdev) {
      *virtualKey = key.virtualKey;
      *extended = key.extended;
      return true;
    }
  }
  for (const KeypadKey &key : KEYPAD_KEYS) {
    if (key.evdev == evdev) {
      *virtualKey = numLock ? key.withNumLock : key.withoutNumLock;
      return true;
    }
  }
  for (const CharacterKey &key : CHARACTER_KEYS) {
    if (key.evdev != evdev) {
      continue;
    }
    *virtualKey = key.usVirtualKey;
    // The digit row keeps its digits whatever the layout types there: the French key for 1 types
    // an ampersand unshifted and is still '1'.
    if (key.usVirtualKey >= '0' && key.usVirtualKey <= '9') {
      return true;
    }
    // Letters and punctuation follow what the key types at its first level.
    uint32_t c = xkb_keysym_to_utf32(baseKeysym(keycode));
    // On a German layout evdev 21 types z and becomes Z. A character that is neither a Latin
    // letter nor listed punctuation, such as a Cyrillic letter, keeps the US key, so shortcuts
    // stay usable.
    if (c >= 'a' && c <= 'z') {
      *virtualKey = static_cast<uint8_t>(c - 'a' + 'A');
    } else if (punctuationKey(c)) {
      *virtualKey = punctuationKey(c);
    }
    return true;
  }
  return false;
}

bool XkbKeyboardLayout::isAltGr(uint32_t keycode) const
{
  // Depends on the active group: right Alt is AltGr on a layout that assigns the level-three shift
  // to it and an ordinary Alt elsewhere.
  return baseKeysym(keycode) == XKB_KEY_ISO_Level3_Shift;
}

uint32_t XkbKeyboardLayout::keysymFor(uint32_t keycode, bool shift, bool caps, bool levelThree,
                                      bool *levelThreeUsed) const
{
  uint32_t depressed = (shift ? m_shiftMask : 0) | (levelThree ? m_levelThreeMask : 0);
  uint32_t locked = caps ? m_capsMask : 0;
  // Replaces the whole modifier state, so nothing remains from an earlier call. Shift and level
  // three count as held, Caps as locked, and m_group as the locked layout.
  xkb_state_update_mask(m_state, depressed, 0, locked, 0, 0, m_group);
  // Levels count from 0: in the usual key types 0 and 1 are plain and Shift, 2 and 3 the AltGr
  // levels. levelThreeUsed therefore needs level 2 or more, not just the modifier, because a key
  // without AltGr levels stays at 0 or 1.
  xkb_layout_index_t layout = xkb_state_key_get_layout(m_state, keycode);
  *levelThreeUsed = levelThree && layout != XKB_LAYOUT_INVALID &&
                    xkb_state_key_get_level(m_state, keycode, layout) >= 2;
  return xkb_state_key_get_one_sym(m_state, keycode);
}

// Returns the number of characters written, 0 when the key types nothing, or -1 for a dead key
// that is now waiting. With keyUp set the pending dead key is neither stored, used nor cleared, so
// releasing a key does not disturb a composition in progress.
int XkbKeyboardLayout::toUnicode(uint8_t virtualKey, const uint8_t keyState[256], wchar_t *out,
                                 int outLen, bool keyUp)
{
  uint32_t keycode = m_keycodes[virtualKey];
  if (!keycode || outLen < 1) {
    return 0;
  }
  bool shift = isDown(keyState, VK_SHIFT) || isDown(keyState, VK_LSHIFT) ||
               isDown(keyState, VK_RSHIFT);
  // Caps Lock counts by its toggle bit 0, the other modifiers by the held bit 0x80.
  bool caps = (keyState[VK_CAPITAL] & 1) != 0;
  bool ctrl = isDown(keyState, VK_CONTROL) || isDown(keyState, VK_LCONTROL) ||
              isDown(keyState, VK_RCONTROL);
  bool alt = isDown(keyState, VK_MENU) || isDown(keyState, VK_LMENU) ||
             isDown(keyState, VK_RMENU);
  bool levelThreeUsed = false;
  uint32_t keysym = keysymFor(keycode, shift, caps, ctrl && alt, &levelThreeUsed);
  if (ctrl && alt && !levelThreeUsed) {
    // Ctrl+Alt on a key without an AltGr level types nothing.
    return 0;
  }
  if (isDeadKeysym(keysym)) {
    if (keyUp) {
      return -1;
    }
    // A second dead key ends the wait at once: the two are composed, or both accents are typed.
    if (m_pendingDeadKey) {
      return finishDeadKey(keysym, out, outLen);
    }
    m_pendingDeadKey = keysym;
    return -1;
  }
  uint32_t c = xkb_keysym_to_utf32(keysym);
  if (ctrl && !alt) {
    c = controlCharacter(c);
  }
  // The pending dead key survives this return, so pressing Shift or an arrow between the accent
  // and its letter does not lose the accent.
  if (!c) {
    return 0;
  }
  // Ctrl combinations are not composed. An accent followed by Ctrl+C gives just the character 3,
  // and the accent is dropped below.
  if (m_pendingDeadKey && !keyUp && !(ctrl && !alt)) {
    return finishDeadKey(keysym, out, outLen);
  }
  if (!keyUp) {
    m_pendingDeadKey = 0;
  }
  out[0] = static_cast<wchar_t>(c);
  return 1;
}

// Expects a pending dead key and clears it before composing, so it is used up whether or not a
// combination exists.
int XkbKeyboardLayout::finishDeadKey(uint32_t keysym, wchar_t *out, int outLen)
{
  uint32_t deadKey = m_pendingDeadKey;
  m_pendingDeadKey = 0;
  // The composed text of two keysyms, empty when they do not compose.
  auto compose = [this](uint32_t first, uint32_t second) -> std::wstring {
    if (!m_compose) {
      return std::wstring();
    }
    // The state is shared between calls, so it is reset before use and again afterwards; a
    // sequence left half fed would swallow the next keysym.
    xkb_compose_state_reset(m_compose);
    xkb_compose_state_feed(m_compose, first);
    xkb_compose_state_feed(m_compose, second);
    std::wstring text;
    if (xkb_compose_state_get_status(m_compose) == XKB_COMPOSE_COMPOSED) {
      char utf8[64];
      int length = xkb_compose_state_get_utf8(m_compose, utf8, sizeof(utf8));
      // The returned length is the full one even if the text was cut to fit the buffer, so a
      // length of 64 or more is treated as no combination.
      if (length > 0 && length < static_cast<int>(sizeof(utf8))) {
        text = Utf8Codec::toWide(utf8, static_cast<size_t>(length));
      }
    }
    xkb_compose_state_reset(m_compose);
    return text;
  };
  // With the usual tables a dead acute and e give one accented letter. A dead acute and x do not
  // combine, so the accent and then x are typed, two characters in all.
  std::wstring text = compose(deadKey, keysym);
  if (text.empty()) {
    // No combination: the dead key's own character, then the key's.
    text = compose(deadKey, XKB_KEY_space);
    // A dead key gets its visible character by being composed with a space, as was done for the
    // first one.
    if (isDeadKeysym(keysym)) {
      text += compose(keysym, XKB_KEY_space);
    } else if (uint32_t c = xkb_keysym_to_utf32(keysym)) {
      text += static_cast<wchar_t>(c);
    }
  }
  // Text that does not fit is cut: two characters with outLen 1 write the first and return 1. The
  // result is 0 when nothing could be composed and the key has no character.
  int count = static_cast<int>(std::min<size_t>(text.size(), static_cast<size_t>(outLen)));
  for (int i = 0; i < count; i++) {
    out[i] = text[i];
  }
  return count;
}
