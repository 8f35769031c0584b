/*
 * Turns the viewers' pointer and key events into XTest requests, and answers questions about
 * monitors and windows over the same X connection. A pointer event is compared with the button
 * mask of the one before it, so only changes are sent. A key event is sorted by its keysym into
 * special key, character or other, and handed to the key injector; one that cannot be typed is
 * logged and dropped. The input lock guards the remembered mask and the injector, and the screen
 * queries take it too.
 */
#include "rfb/desktop/WindowsUserInput.h"

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/WindowFinder.h"
#include "platform/XConnection.h"
#include "rfb/common/AutoLock.h"
#include "rfb/common/BrokenHandleException.h"
#include "rfb/common/Exception.h"
#include "rfb/common/KeySymTables.h"
#include "rfb/common/Utf8Codec.h"

namespace {

// xcb replies are allocated with malloc and belong to the caller, so this pointer frees them on
// every way out, exceptions included.
template <class T> using CPtr = std::unique_ptr<T, decltype(&std::free)>;

// RFB button mask bits and the X buttons they press.
const uint8_t BUTTON_BITS = 3;
// Wheel bits follow the same bit + 1 rule as the buttons: bit 3 (0x08) is button 4, bit 6 (0x40)
// is button 7.
const uint8_t FIRST_WHEEL_BIT = 3;
const uint8_t LAST_WHEEL_BIT = 6;

} // namespace

WindowsUserInput::WindowsUserInput(ClipboardListener *clipboardListener, bool allowCtrlAltDel,
                                   LogWriter *log, const std::string &displayName)
  : m_displays(displayName), m_prevKeyFlag(0), m_log(log)
{
  try {
    m_connection.reset(new XConnection(displayName));
  } catch (const std::exception &e) {
    throw Exception(Utf8Codec::toWide(e.what()).c_str());
  }
  // The injector keeps using this connection, so the connection has to be made first and go last.
  m_keyEventInjector.reset(new KeyEventInjector(m_connection.get(), log));
  m_clipboard.reset(new WindowsClipboard(clipboardListener, log, displayName));
}

WindowsUserInput::~WindowsUserInput()
{
  m_clipboard.reset();
  AutoLock al(&m_inputLock);
  // An exception must not leave a destructor, and the buttons below still have to be released when
  // releasing the keys fails.
  try {
    m_keyEventInjector->releaseModifiers();
  } catch (...) {
  }
  if (m_prevKeyFlag != 0) {
    // Buttons the viewers left pressed.
    for (uint8_t bit = 0; bit < BUTTON_BITS; bit++) {
      // With a last mask of 0x05, buttons 1 and 3 are released. Wheel bits need nothing here,
      // since setMouseEvent releases a wheel button as soon as it has pressed it.
      if (m_prevKeyFlag & (1 << bit)) {
        xcb_test_fake_input(m_connection->get(), XCB_BUTTON_RELEASE, bit + 1, XCB_CURRENT_TIME,
                            XCB_NONE, 0, 0, 0);
      }
    }
  }
  m_keyEventInjector.reset();
  // A round trip: the releases are done when the desktop has gone.
  free(xcb_get_input_focus_reply(m_connection->get(), xcb_get_input_focus(m_connection->get()),
                                 nullptr));
}

bool WindowsUserInput::hasFailed()
{
  return m_clipboard->hasFailed() || !m_connection->isAlive();
}

void WindowsUserInput::setClipboardText(const StringStorage *text)
{
  m_clipboard->writeToClipBoard(text);
}

// Replaces the mask that the next pointer event is compared with, and sends nothing to X. After a
// stored 0x01, an event with 0x01 presses nothing and an event with 0 releases button 1.
void WindowsUserInput::setLastButtonMask(uint8_t mask)
{
  AutoLock al(&m_inputLock);
  m_prevKeyFlag = mask;
}

// The motion goes out before the buttons because the server handles requests in order: a click has
// to land at the new position, not at the old one.
void WindowsUserInput::setMouseEvent(const Point *newPos, uint8_t keyFlag)
{
  AutoLock al(&m_inputLock);
  xcb_connection_t *c = m_connection->get();
  xcb_screen_t *screen = m_connection->screen();
  // A position outside the screen is moved to its edge: on a screen 1920 pixels wide, 2500 becomes
  // 1919 and -5 becomes 0.
  const int x = std::max(0, std::min(newPos->x, static_cast<int>(screen->width_in_pixels) - 1));
  const int y = std::max(0, std::min(newPos->y, static_cast<int>(screen->height_in_pixels) - 1));
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root,
                      static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
  // Only bits that differ from the last mask are sent. Going from 0x01 to 0x04 releases button 1,
  // leaves button 2 alone and presses button 3.
  for (uint8_t bit = 0; bit < BUTTON_BITS; bit++) {
    const uint8_t mask = static_cast<uint8_t>(1 << bit);
    if ((keyFlag & mask) != (m_prevKeyFlag & mask)) {
      xcb_test_fake_input(c, (keyFlag & mask) ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, bit + 1,
                          XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
  }
  // Only a bit going from clear to set counts as a step. A bit that stays set over two events
  // scrolls once, so it has to be cleared before it can scroll again.
  for (uint8_t bit = FIRST_WHEEL_BIT; bit <= LAST_WHEEL_BIT; bit++) {
    const uint8_t mask = static_cast<uint8_t>(1 << bit);
    if ((keyFlag & mask) && !(m_prevKeyFlag & mask)) {
      xcb_test_fake_input(c, XCB_BUTTON_PRESS, bit + 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      xcb_test_fake_input(c, XCB_BUTTON_RELEASE, bit + 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
  }
  // Stored after both loops, as both compare with the old mask.
  m_prevKeyFlag = keyFlag;
  // Nothing above waits for a reply, so without the flush the events could stay in xcb's output
  // buffer.
  xcb_flush(c);
}

// The injector's flag means release, hence the negated argument in each call. The order of the
// tests matters: a keysym in the special key table is never treated as a character.
void WindowsUserInput::setKeyboardEvent(uint32_t keySym, bool down)
{
  AutoLock al(&m_inputLock);
  try {
    uint8_t virtualKey = 0;
    bool extended = false;
    wchar_t character = 0;
    // The lookup only decides whether this is a special key. The virtual key and the extended flag
    // it fills in are not used, because X takes the keysym itself.
    if (KeySymTables::keySymToVirtualKey(keySym, &virtualKey, &extended)) {
      if (!m_keyEventInjector->injectKeySym(keySym, !down)) {
        throw Exception(L"A special key that this keyboard does not have");
      }
    } else if (KeySymTables::keySymToUnicode(keySym, &character)) {
      // The keymap's own form: a legacy keysym where one exists.
      const uint32_t canonical = xkb_utf32_to_keysym(static_cast<uint32_t>(character));
      // xkb_utf32_to_keysym gives 0 when it has no keysym for the character, and then the viewer's
      // own keysym is used. For U+00E9 it gives the Latin-1 keysym 0xE9.
      m_keyEventInjector->injectCharEvent(canonical != 0 ? canonical : keySym, !down);
    } else if (!m_keyEventInjector->injectKeySym(keySym, !down)) {
      throw Exception(L"Unknown keysym");
    }
  } catch (const Exception &e) {
    m_log->error(L"Exception while processing key event: %s", e.getMessage());
  }
}

// The user is the one the process effectively runs as; without a password database entry the name
// is left empty. The desktop name is the X display's name.
void WindowsUserInput::currentUserAndDesktop(StringStorage *desktopName, StringStorage *userName)
{
  desktopName->setString(Utf8Codec::toWide(m_connection->displayName()).c_str());
  const passwd *user = ::getpwuid(::geteuid());
  userName->setString(user != nullptr ? Utf8Codec::toWide(user->pw_name).c_str() : L"");
}

void WindowsUserInput::getPrimaryDisplayCoords(Rect *out)
{
  AutoLock al(&m_inputLock);
  xcb_connection_t *c = m_connection->get();
  xcb_screen_t *screen = m_connection->screen();
  // The whole root window is the fallback. It stands when RandR gives no reply and when no monitor
  // is marked primary.
  out->setRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
  CPtr<xcb_randr_get_monitors_reply_t> monitors(
    xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr),
    &std::free);
  if (!monitors) {
    return;
  }
  for (xcb_randr_monitor_info_iterator_t it =
         xcb_randr_get_monitors_monitors_iterator(monitors.get());
       it.rem > 0; xcb_randr_monitor_info_next(&it)) {
    // Monitor positions are relative to the root window: a primary monitor of 1920x1080 placed at
    // x 1920 gives left 1920 and right 3840.
    if (it.data->primary) {
      out->setRect(it.data->x, it.data->y, it.data->x + it.data->width,
                   it.data->y + it.data->height);
      return;
    }
  }
}

void WindowsUserInput::displayRect(Rect *out, uint8_t number)
{
  AutoLock al(&m_inputLock);
  ScreenRect rect;
  try {
    m_displays.getDisplayCoordinates(number, &rect);
  } catch (const std::exception &e) {
    throw Exception(Utf8Codec::toWide(e.what()).c_str());
  }
  out->setRect(rect.left, rect.top, rect.right, rect.bottom);
}

void WindowsUserInput::toScreenRect(Rect *rect)
{
  // The frame buffer's origin is the root window's.
}

// The geometry reply gives a position relative to the parent, so only its size is used, and the
// corner comes from translating the window's (0, 0) to the root. A window of 800x600 whose inside
// starts at (104, 124) on the root gives right 904 and bottom 724. The window's own border is not
// included.
void WindowsUserInput::windowRect(uint32_t window, Rect *out)
{
  AutoLock al(&m_inputLock);
  xcb_connection_t *c = m_connection->get();
  xcb_generic_error_t *error = nullptr;
  CPtr<xcb_get_geometry_reply_t> geometry(
    xcb_get_geometry_reply(c, xcb_get_geometry(c, window), &error), &std::free);
  CPtr<xcb_translate_coordinates_reply_t> origin(nullptr, &std::free);
  // The second request is made only after the first has succeeded, so at most one error is ever
  // held and a single free is enough.
  if (geometry) {
    origin.reset(xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, window, m_connection->screen()->root, 0, 0), &error));
  }
  if (!geometry || !origin) {
    StringStorage message;
    // Code 0 means that no X error came back, as when the connection broke.
    message.format(L"Can't get window coordinates (X error %d)",
                   error != nullptr ? error->error_code : 0);
    std::free(error);
    throw BrokenHandleException(message.getString());
  }
  out->setRect(origin->dst_x, origin->dst_y, origin->dst_x + geometry->width,
               origin->dst_y + geometry->height);
}

uint32_t WindowsUserInput::findWindowByName(const StringStorage *windowName)
{
  AutoLock al(&m_inputLock);
  return WindowFinder::findFirstWindowByName(
    *m_connection, Utf8Codec::toUtf8(std::wstring(windowName->getString())));
}

// Searches depth first and returns the first id found. It takes no lock itself, since
// applicationRegion calls it with the lock held.
uint32_t WindowsUserInput::windowProcessId(uint32_t window, int depth)
{
  xcb_connection_t *c = m_connection->get();
  const xcb_atom_t pidAtom = m_connection->internAtom("_NET_WM_PID");
  CPtr<xcb_get_property_reply_t> pid(
    xcb_get_property_reply(c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                           nullptr),
    &std::free);
  // Only a single 32-bit value is accepted; a missing property or one of another format counts as
  // having no id.
  if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) == 4) {
    return *static_cast<const uint32_t *>(xcb_get_property_value(pid.get()));
  }
  // The top-level window has depth 0, so its children and grandchildren are asked too, but nothing
  // deeper. Each window costs at least one round trip to the server.
  if (depth >= 2) {
    return 0;
  }
  // A window manager's frame: the client window inside it carries the id.
  CPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr),
                                    &std::free);
  if (!tree) {
    return 0;
  }
  const xcb_window_t *children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); i++) {
    if (const uint32_t found = windowProcessId(children[i], depth + 1)) {
      return found;
    }
  }
  return 0;
}

// Builds the visible part of a process's windows by going through them in stacking order. If its
// window spans x 0 to 100 and a foreign one above spans 50 to 150, 0 to 50 remains; a further
// window of the process on top adds its full area back.
void WindowsUserInput::applicationRegion(unsigned int processId, Region *out)
{
  AutoLock al(&m_inputLock);
  out->clear();
  xcb_connection_t *c = m_connection->get();
  CPtr<xcb_query_tree_reply_t> tree(
    xcb_query_tree_reply(c, xcb_query_tree(c, m_connection->screen()->root), nullptr),
    &std::free);
  if (!tree) {
    throw Exception(L"Cannot list the top-level windows");
  }
  // Children come bottom first: each visible window covers what lies below it.
  const xcb_window_t *children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); i++) {
    const xcb_window_t window = children[i];
    CPtr<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr),
      &std::free);
    // Unmapped and input-only windows show nothing, so they neither add nor cover. A window
    // destroyed since the list was read gives no reply and is skipped as well.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
      continue;
    }
    CPtr<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    if (!geometry) {
      continue;
    }
    // The position is that of the border's outer corner, but the size leaves the border out, so it
    // is added twice: width 800 with border 2 covers 804 pixels.
    const int border = geometry->border_width;
    const Region area(Rect(geometry->x, geometry->y, geometry->x + geometry->width + 2 * border,
                           geometry->y + geometry->height + 2 * border));
    if (windowProcessId(window, 0) == processId) {
      out->add(&area);
    } else {
      out->subtract(&area);
    }
  }
}
