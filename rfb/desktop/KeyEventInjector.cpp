/*
 * Plays key codes and keysyms into the X server through XTEST and records what it holds down, so
 * that a release goes out just for codes it pressed. Keysym calls first reread the keymap if the
 * server reported a change, then find a key code and pass it to injectKeyEvent, which refuses
 * dangerous keys with Control and Alt. A character without a key borrows a code that had no keysym
 * at construction; the binding outlasts the key event and is undone on reuse or destruction.
 * m_pressedKeySyms keeps the code each keysym pressed, so its release still fits after a layout
 * change.
 */
#include "rfb/desktop/KeyEventInjector.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <xcb/xcb.h>
// xkb.h names a field "explicit"; rename it for C++.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/XConnection.h"
#include "rfb/common/Exception.h"

namespace {

const uint32_t XK_BackSpace = 0xFF08;
const uint32_t XK_Delete = 0xFFFF;
const uint32_t XK_KP_Delete = 0xFF9F;
const uint32_t XK_F1 = 0xFFBE;
const uint32_t XK_F12 = 0xFFC9;
const uint32_t XK_Shift_L = 0xFFE1;
const uint32_t XK_ISO_Level3_Shift = 0xFE03;
// The server's own functions: XF86Switch_VT_1 to _12 and XF86Terminate_Server.
const uint32_t XK_XF86Switch_VT_1 = 0x1008FE01;
const uint32_t XK_XF86Switch_VT_12 = 0x1008FE0C;
const uint32_t XK_XF86Terminate_Server = 0x1008FE14;

// A key that, held with Control and Alt, ends the session, the server or switches away.
bool isDangerousKeySym(uint32_t keySym)
{
  // Server functions count too, because the test is made per key code: a key that has one of them
  // at some level is refused with Control and Alt.
  return keySym == XK_Delete || keySym == XK_KP_Delete || keySym == XK_BackSpace ||
         (keySym >= XK_F1 && keySym <= XK_F12) || KeyEventInjector::isForbiddenKeySym(keySym);
}

bool isLatinLetter(uint32_t keySym)
{
  return (keySym >= 'A' && keySym <= 'Z') || (keySym >= 'a' && keySym <= 'z');
}

template <class T> using CPtr = std::unique_ptr<T, decltype(&std::free)>;

} // namespace

// One reading of the server's keymap with tables derived from it. It is replaced as a whole, so
// that the tables and the keymap match.
struct KeyEventInjector::Keymap
{
  xkb_context *context = nullptr;
  xkb_keymap *keymap = nullptr;
  int32_t deviceId = -1;
  uint8_t minKeyCode = 8;
  uint8_t maxKeyCode = 255;
  // The modifiers each key code sets while held (zero for other keys).
  std::vector<xkb_mod_mask_t> keyMods = std::vector<xkb_mod_mask_t>(256, 0);
  // Key codes that carry a keysym dangerous with Control and Alt.
  std::vector<bool> dangerous = std::vector<bool>(256, false);
  xkb_mod_mask_t controlMask = 0;
  xkb_mod_mask_t altMask = 0;
  xkb_mod_mask_t shiftMask = 0;
  xkb_mod_mask_t level3Mask = 0;
  uint8_t shiftKey = 0;
  uint8_t level3Key = 0;

  ~Keymap()
  {
    // Both calls accept null, which matters when loadKeymap throws with the structure half filled.
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
  }

  // Whether a keysym of the key (in every group, or in the one group given) meets the test.
  template <class Test>
  bool anySym(uint8_t keyCode, Test test, bool allGroups = true,
              xkb_layout_index_t group = 0) const
  {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, keyCode);
    for (xkb_layout_index_t l = 0; l < layouts; l++) {
      if (!allGroups && l != group) {
        continue;
      }
      const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, keyCode, l);
      for (xkb_level_index_t v = 0; v < levels; v++) {
        const xkb_keysym_t *syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap, keyCode, l, v, &syms);
        for (int i = 0; i < n; i++) {
          if (test(syms[i])) {
            return true;
          }
        }
      }
    }
    return false;
  }

  bool keyHasSym(uint8_t keyCode, uint32_t keySym, bool allGroups, xkb_layout_index_t group) const
  {
    return anySym(keyCode, [keySym](xkb_keysym_t sym) { return sym == keySym; }, allGroups,
                  group);
  }

  bool keyHasAnySym(uint8_t keyCode) const
  {
    // False for a key code without any keysym at all; the constructor collects those as spares.
    return anySym(keyCode, [](xkb_keysym_t) { return true; });
  }

  bool keyHasDangerousSym(uint8_t keyCode) const
  {
    return anySym(keyCode, [](xkb_keysym_t sym) { return isDangerousKeySym(sym); });
  }

  // The first key code that carries the keysym at its first level, else at any level.
  uint8_t findKey(uint32_t keySym, const std::map<uint8_t, uint32_t> &skip) const
  {
    uint8_t any = 0;
    for (int kc = minKeyCode; kc <= maxKeyCode; kc++) {
      // Borrowed codes are passed over, because their keysym lasts only until the code is bound
      // again.
      if (skip.count(static_cast<uint8_t>(kc)) != 0) {
        continue;
      }
      const xkb_keysym_t *syms = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(keymap, kc, 0, 0, &syms);
      if (n == 1 && syms[0] == keySym) {
        return static_cast<uint8_t>(kc);
      }
      if (any == 0 && keyHasSym(static_cast<uint8_t>(kc), keySym, true, 0)) {
        any = static_cast<uint8_t>(kc);
      }
    }
    return any;
  }
};

namespace {

// The keyboard's state on the server, as XKB reports it.
struct ServerState
{
  xkb_mod_mask_t depressed = 0;
  xkb_mod_mask_t latched = 0;
  xkb_mod_mask_t locked = 0;
  xkb_layout_index_t group = 0;
};

ServerState readServerState(xcb_connection_t *connection, int32_t deviceId)
{
  ServerState state;
  CPtr<xcb_xkb_get_state_reply_t> reply(
    xcb_xkb_get_state_reply(connection,
                            xcb_xkb_get_state(connection, static_cast<uint16_t>(deviceId)),
                            nullptr),
    &std::free);
  if (!reply) {
    throw Exception(L"Cannot read the keyboard state of the X server");
  }
  state.depressed = reply->baseMods;
  state.latched = reply->latchedMods;
  state.locked = reply->lockedMods;
  state.group = reply->group;
  return state;
}

// The keysym the key gives with the given modifiers held, the server's latches and locks.
uint32_t symWith(xkb_keymap *keymap, const ServerState &server, xkb_mod_mask_t depressed,
                 uint8_t keyCode)
{
  xkb_state *state = xkb_state_new(keymap);
  // The private state object works out the keysym without touching the server. The effective group
  // goes in as the locked one, the other two being zero, so it is used unchanged.
  xkb_state_update_mask(state, depressed, server.latched, server.locked, 0, 0, server.group);
  const uint32_t sym = xkb_state_key_get_one_sym(state, keyCode);
  xkb_state_unref(state);
  return sym;
}

} // namespace

KeyEventInjector::KeyEventInjector(XConnection *connection, LogWriter *log)
  : m_connection(connection), m_log(log), m_xkbEventBase(0)
{
  xcb_connection_t *c = m_connection->get();
  if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                   XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                                   &m_xkbEventBase, nullptr)) {
    throw Exception(L"The X server has no XKB extension");
  }
  const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(c, &xcb_test_id);
  if (xtest == nullptr || !xtest->present) {
    throw Exception(L"The X server has no XTEST extension");
  }
  loadKeymap();
  const uint16_t events =
    XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  xcb_xkb_select_events(c, static_cast<xcb_xkb_device_spec_t>(m_keymap->deviceId), events, 0,
                        events, 0xFFFF, 0xFFFF, nullptr);
  // Collected once: after a binding the reread keymap shows a keysym on the borrowed code, and a
  // new search would lose it from the list.
  for (int kc = m_keymap->minKeyCode; kc <= m_keymap->maxKeyCode; kc++) {
    if (!m_keymap->keyHasAnySym(static_cast<uint8_t>(kc))) {
      m_spareCodes.push_back(static_cast<uint8_t>(kc));
    }
  }
  xcb_flush(c);
}

KeyEventInjector::~KeyEventInjector()
{
  // An exception must not leave a destructor, so failures here are dropped.
  try {
    std::vector<uint8_t> down(m_down.begin(), m_down.end());
    for (uint8_t kc : down) {
      fakeKey(kc, false);
    }
    m_down.clear();
    // restoreSpareKeyCode erases from m_boundSpares, so the codes are copied before the loop.
    std::vector<uint8_t> bound;
    for (const auto &spare : m_boundSpares) {
      bound.push_back(spare.first);
    }
    for (uint8_t kc : bound) {
      restoreSpareKeyCode(kc);
    }
    xcb_flush(m_connection->get());
  } catch (...) {
  }
}

bool KeyEventInjector::isForbiddenKeySym(uint32_t keySym)
{
  return (keySym >= XK_XF86Switch_VT_1 && keySym <= XK_XF86Switch_VT_12) ||
         keySym == XK_XF86Terminate_Server;
}

void KeyEventInjector::loadKeymap()
{
  std::unique_ptr<Keymap> keymap(new Keymap);
  xcb_connection_t *c = m_connection->get();
  // The keymap comes from the server, so neither include paths nor environment settings are
  // needed.
  keymap->context = xkb_context_new(static_cast<xkb_context_flags>(
    XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (keymap->context == nullptr) {
    throw Exception(L"Cannot create the keyboard context");
  }
  keymap->deviceId = xkb_x11_get_core_keyboard_device_id(c);
  if (keymap->deviceId < 0) {
    throw Exception(L"The X server has no core keyboard");
  }
  keymap->keymap = xkb_x11_keymap_new_from_device(keymap->context, c, keymap->deviceId,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap->keymap == nullptr) {
    throw Exception(L"Cannot read the keymap of the X server");
  }
  // The limits are kept within 8 to 255, so that each code fits uint8_t and indexes the 256-entry
  // tables.
  keymap->minKeyCode = static_cast<uint8_t>(
    std::max<xkb_keycode_t>(8, xkb_keymap_min_keycode(keymap->keymap)));
  keymap->maxKeyCode = static_cast<uint8_t>(
    std::min<xkb_keycode_t>(255, xkb_keymap_max_keycode(keymap->keymap)));

  xkb_state *scratch = xkb_state_new(keymap->keymap);
  for (int kc = keymap->minKeyCode; kc <= keymap->maxKeyCode; kc++) {
    // Each key is pressed alone in a scratch state. Only depressed modifiers are read, so a lock
    // left behind by Caps Lock does not show up in the keys tried after it; a plain letter key
    // yields 0, a Shift key the Shift bit.
    xkb_state_update_key(scratch, kc, XKB_KEY_DOWN);
    keymap->keyMods[kc] = xkb_state_serialize_mods(scratch, XKB_STATE_MODS_DEPRESSED);
    xkb_state_update_key(scratch, kc, XKB_KEY_UP);
    keymap->dangerous[kc] = keymap->keyHasDangerousSym(static_cast<uint8_t>(kc));
  }
  xkb_state_unref(scratch);

  auto modMask = [&](const char *name) -> xkb_mod_mask_t {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap->keymap, name);
    // A modifier the keymap lacks gets mask 0, and every test against it is then false.
    return index == XKB_MOD_INVALID ? 0 : (1u << index);
  };
  keymap->controlMask = modMask(XKB_MOD_NAME_CTRL);
  keymap->altMask = modMask(XKB_MOD_NAME_ALT);
  const std::map<uint8_t, uint32_t> none;
  keymap->shiftKey = keymap->findKey(XK_Shift_L, none);
  keymap->level3Key = keymap->findKey(XK_ISO_Level3_Shift, none);
  keymap->shiftMask = keymap->shiftKey != 0 ? keymap->keyMods[keymap->shiftKey] : 0;
  keymap->level3Mask = keymap->level3Key != 0 ? keymap->keyMods[keymap->level3Key] : 0;
  // Stored last: if a step above throws, the earlier keymap stays in use.
  m_keymap = std::move(keymap);
}

// Empties the whole event queue before deciding, so a burst of notifications costs one reload.
void KeyEventInjector::reloadKeymapIfChanged()
{
  bool changed = false;
  while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection->get())) {
    // All XKB events share one event code; the kind is in xkbType, which has the same place in
    // each of them, so the cast works for any kind.
    if (event->response_type == m_xkbEventBase) {
      const uint8_t xkbType = reinterpret_cast<xcb_xkb_map_notify_event_t *>(event)->xkbType;
      changed = changed || xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY ||
                xkbType == XCB_XKB_MAP_NOTIFY;
    }
    std::free(event);
  }
  // xcb_poll_for_event returns null for a broken connection too, so the end of the loop proves
  // nothing by itself.
  if (!m_connection->isAlive()) {
    throw Exception(L"The connection to the X server is broken");
  }
  if (changed) {
    loadKeymap();
  }
}

void KeyEventInjector::fakeKey(uint8_t keyCode, bool press)
{
  // Only queued here; callers flush, which lets the destructor send several releases together.
  xcb_test_fake_input(m_connection->get(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keyCode,
                      XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

bool KeyEventInjector::isControlDown(const std::set<uint8_t> &down) const
{
  for (uint8_t kc : down) {
    if ((m_keymap->keyMods[kc] & m_keymap->controlMask) != 0) {
      return true;
    }
  }
  return false;
}

bool KeyEventInjector::isAltDown(const std::set<uint8_t> &down) const
{
  for (uint8_t kc : down) {
    if ((m_keymap->keyMods[kc] & m_keymap->altMask) != 0) {
      return true;
    }
  }
  return false;
}

bool KeyEventInjector::isShiftDown() const
{
  for (uint8_t kc : m_down) {
    if ((m_keymap->keyMods[kc] & m_keymap->shiftMask) != 0) {
      return true;
    }
  }
  return false;
}

// Returns true when an event was sent. m_down changes together with the event, so it mirrors what
// this injector holds; all presses and releases except those of the destructor pass through here.
bool KeyEventInjector::injectKeyEvent(uint8_t keyCode, bool release)
{
  if (release) {
    // A key this injector does not hold is not released: the XTest keyboard has it up.
    if (m_down.erase(keyCode) == 0) {
      return false;
    }
    fakeKey(keyCode, false);
    xcb_flush(m_connection->get());
    return true;
  }
  // Checked before anything is recorded, so that a refused press leaves the state as it was
  // whatever the order in which the keys came.
  std::set<uint8_t> after(m_down);
  after.insert(keyCode);
  bool dangerous = false;
  for (uint8_t kc : after) {
    // All held codes are tested, not just the new one: with Delete and Control down, pressing Alt
    // is what gets refused.
    dangerous = dangerous || m_keymap->dangerous[kc];
  }
  bool control = isControlDown(after);
  bool alt = isAltDown(after);
  // Asked only for a dangerous key, as the query waits for an answer from the server.
  if (m_keymap->dangerous[keyCode] && !(control && alt)) {
    // The member's own keyboard may hold Control or Alt: the server's modifiers count too.
    const ServerState server = readServerState(m_connection->get(), m_keymap->deviceId);
    control = control || (server.depressed & m_keymap->controlMask) != 0;
    alt = alt || (server.depressed & m_keymap->altMask) != 0;
  }
  if (dangerous && control && alt) {
    m_log->debug(L"The Ctrl+Alt+Del combination is disabled. Ignore the key pressing");
    return false;
  }
  m_down.insert(keyCode);
  fakeKey(keyCode, true);
  xcb_flush(m_connection->get());
  return true;
}

// Presses a key that carries the keysym at whatever level, leaving modifiers alone. Returns false
// only when no key has it; a refused press and a forbidden keysym both give true.
bool KeyEventInjector::injectKeySym(uint32_t keySym, bool release)
{
  if (isForbiddenKeySym(keySym)) {
    return true;
  }
  reloadKeymapIfChanged();
  auto pressed = m_pressedKeySyms.find(keySym);
  if (release && pressed != m_pressedKeySyms.end()) {
    // The code noted at the press is released, since a reloaded keymap could now give another one.
    const uint8_t kc = pressed->second;
    m_pressedKeySyms.erase(pressed);
    injectKeyEvent(kc, true);
    return true;
  }
  const uint8_t kc = m_keymap->findKey(keySym, m_boundSpares);
  if (kc == 0) {
    return false;
  }
  if (!release && injectKeyEvent(kc, false)) {
    m_pressedKeySyms[keySym] = kc;
  } else if (release) {
    injectKeyEvent(kc, true);
  }
  return true;
}

// Types the keysym exactly: looks for a key in the current group, changes Shift or the third level
// around the press if needed, and binds a spare code when no key gives it. The key stays down
// until the release call.
void KeyEventInjector::injectCharEvent(uint32_t keySym, bool release)
{
  if (isForbiddenKeySym(keySym)) {
    return;
  }
  reloadKeymapIfChanged();
  if (release) {
    auto pressed = m_pressedKeySyms.find(keySym);
    if (pressed != m_pressedKeySyms.end()) {
      const uint8_t kc = pressed->second;
      m_pressedKeySyms.erase(pressed);
      injectKeyEvent(kc, true);
    }
    return;
  }

  const bool control = isControlDown(m_down);
  const bool alt = isAltDown(m_down);
  const bool shift = isShiftDown();
  // Only for Control plus a letter without Alt or Shift: the plans that toggle a modifier are then
  // skipped, and the case of the letter does not matter.
  const bool controlSym = isLatinLetter(keySym) && control && !alt && !shift;
  const ServerState server = readServerState(m_connection->get(), m_keymap->deviceId);
  const Keymap &km = *m_keymap;

  // Candidate ways to reach the keysym, fewest changes first: the state as it is, Shift
  // toggled, the third level toggled, both. Only modifiers the injector holds are released.
  struct Plan
  {
    bool toggleShift;
    bool toggleLevel3;
  };
  const Plan plans[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  bool level3Held = false;
  for (uint8_t kc : m_down) {
    level3Held = level3Held || (km.level3Mask != 0 && (km.keyMods[kc] & km.level3Mask) != 0);
  }
  uint8_t keyCode = 0;
  Plan chosen = {false, false};
  for (int kc = km.minKeyCode; kc <= km.maxKeyCode && keyCode == 0; kc++) {
    if (m_boundSpares.count(static_cast<uint8_t>(kc)) != 0 ||
        !km.keyHasSym(static_cast<uint8_t>(kc), keySym, false, server.group)) {
      continue;
    }
    // On a US layout with nothing held, the first plan gives 'a' when 'A' is wanted; the second
    // adds Shift and gives 'A'. With Caps Lock on the first already fits, and it is 'a' that needs
    // Shift.
    for (const Plan &plan : plans) {
      if (controlSym && (plan.toggleShift || plan.toggleLevel3)) {
        continue;
      }
      if ((plan.toggleShift && km.shiftKey == 0) || (plan.toggleLevel3 && km.level3Key == 0)) {
        continue;
      }
      // Starts from the modifiers the server reports, which include those held on the local
      // keyboard, so the trial matches what the key press would give.
      xkb_mod_mask_t mods = server.depressed;
      if (plan.toggleShift) {
        mods = shift ? (mods & ~km.shiftMask) : (mods | km.shiftMask);
      }
      if (plan.toggleLevel3) {
        mods = level3Held ? (mods & ~km.level3Mask) : (mods | km.level3Mask);
      }
      if (symWith(km.keymap, server, mods, static_cast<uint8_t>(kc)) == keySym) {
        keyCode = static_cast<uint8_t>(kc);
        chosen = plan;
        break;
      }
    }
    if (keyCode == 0 && controlSym) {
      // Control with a letter: the letter's key as it is, so that Ctrl+C is Ctrl+c.
      keyCode = static_cast<uint8_t>(kc);
    }
  }

  if (keyCode == 0) {
    // With Control or Alt down the bound character would arrive as a shortcut instead of text, so
    // it is refused.
    if ((control || alt) && !controlSym) {
      m_log->warning(L"Can't insert the char by an unicode symbol because a modifier is pressed");
      throw Exception(L"A character without a key cannot be typed while a modifier is held");
    }
    keyCode = bindSpareKeyCode(keySym);
  }

  // Modifiers around the key: pressed or released first, put back after.
  std::vector<uint8_t> toPress, toRelease;
  auto modifierKeysHeld = [&](xkb_mod_mask_t mask) {
    std::vector<uint8_t> keys;
    for (uint8_t kc : m_down) {
      if ((km.keyMods[kc] & mask) != 0) {
        keys.push_back(kc);
      }
    }
    return keys;
  };
  if (chosen.toggleShift) {
    if (shift) {
      toRelease = modifierKeysHeld(km.shiftMask);
    } else {
      toPress.push_back(km.shiftKey);
    }
  }
  if (chosen.toggleLevel3) {
    if (level3Held) {
      const std::vector<uint8_t> keys = modifierKeysHeld(km.level3Mask);
      toRelease.insert(toRelease.end(), keys.begin(), keys.end());
    } else {
      toPress.push_back(km.level3Key);
    }
  }
  std::vector<uint8_t> pressedNow, releasedNow;
  // injectKeyEvent may refuse or find nothing to do; only what really went out is noted, and only
  // that is undone below.
  for (uint8_t kc : toRelease) {
    if (injectKeyEvent(kc, true)) {
      releasedNow.push_back(kc);
    }
  }
  for (uint8_t kc : toPress) {
    if (injectKeyEvent(kc, false)) {
      pressedNow.push_back(kc);
    }
  }
  // The keysym is recorded only after a press that was sent, so a refused one has no release to
  // follow.
  if (injectKeyEvent(keyCode, false)) {
    m_pressedKeySyms[keySym] = keyCode;
  }
  // Undone in reverse order while the character's key is still down; its release comes with a
  // later call.
  for (auto it = pressedNow.rbegin(); it != pressedNow.rend(); ++it) {
    injectKeyEvent(*it, true);
  }
  for (uint8_t kc : releasedNow) {
    injectKeyEvent(kc, false);
  }
}

void KeyEventInjector::releaseModifiers()
{
  // Copied first, because injectKeyEvent erases from m_down.
  std::vector<uint8_t> modifiers;
  for (uint8_t kc : m_down) {
    if (m_keymap->keyMods[kc] != 0) {
      modifiers.push_back(kc);
    }
  }
  for (uint8_t kc : modifiers) {
    injectKeyEvent(kc, true);
  }
  // Forgets keysyms whose code is no longer down. Without this a later release could act on a code
  // that another press has since taken.
  for (auto it = m_pressedKeySyms.begin(); it != m_pressedKeySyms.end();) {
    if (m_down.count(it->second) == 0) {
      it = m_pressedKeySyms.erase(it);
    } else {
      ++it;
    }
  }
}

uint8_t KeyEventInjector::bindSpareKeyCode(uint32_t keySym)
{
  for (const auto &bound : m_boundSpares) {
    if (bound.second == keySym) {
      return bound.first;
    }
  }
  // The least recently bound spare code that is not held down. A binding stays until its
  // code is needed again (or the injector ends): a client that reads the keymap only when it
  // handles the key's events still finds the keysym there.
  for (size_t i = 0; i < m_spareCodes.size(); i++) {
    const uint8_t kc = m_spareCodes[i];
    if (m_down.count(kc) != 0) {
      continue;
    }
    // Moving the code to the back keeps the list in order of last binding: with spares 97, 103,
    // 120, binding 97 leaves 103, 120, 97.
    m_spareCodes.erase(m_spareCodes.begin() + static_cast<long>(i));
    m_spareCodes.push_back(kc);
    if (m_boundSpares.count(kc) != 0) {
      restoreSpareKeyCode(kc);
    }
    // The same keysym goes on both levels, so Shift does not change the result.
    const xcb_keysym_t syms[2] = {keySym, keySym};
    xcb_change_keyboard_mapping(m_connection->get(), 1, kc, 2, syms);
    m_boundSpares[kc] = keySym;
    return kc;
  }
  throw Exception(L"No spare key code is left for a character without a key");
}

void KeyEventInjector::restoreSpareKeyCode(uint8_t keyCode)
{
  // Presses recorded on this code are forgotten, otherwise a late release of the old keysym would
  // release the key under its new one.
  for (auto it = m_pressedKeySyms.begin(); it != m_pressedKeySyms.end();) {
    it = it->second == keyCode ? m_pressedKeySyms.erase(it) : std::next(it);
  }
  // Zero is NoSymbol, which leaves the code without a keysym again.
  const xcb_keysym_t syms[2] = {0, 0};
  xcb_change_keyboard_mapping(m_connection->get(), 1, keyCode, 2, syms);
  m_boundSpares.erase(keyCode);
}
