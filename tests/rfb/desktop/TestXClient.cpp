/*
 * Opens a full-screen window that holds the keyboard focus, records the key and button events the
 * X server sends to it, and injects input through the server's own devices. The constructor
 * returns only once the window is mapped and the focus request has been processed, so input sent
 * afterwards can reach it. Events wait in Xlib's queue until eventsUntilRelease() turns them into
 * plain records, with a marker key's release as the end sign. The other methods use the same
 * connection without checking it, so isOpen() has to be true before they are called.
 */
#include "TestXClient.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

Display *dpy(void *display)
{
  return static_cast<Display *>(display);
}

// Returns the first device whose name matches exactly, or nullptr. The caller owns the opened
// device and must close it with XCloseDevice; the device list can be freed here because only the
// id is needed for opening.
XDevice *openDevice(Display *display, const char *name)
{
  int count = 0;
  XDeviceInfo *devices = XListInputDevices(display, &count);
  XDevice *device = nullptr;
  for (int i = 0; i < count && device == nullptr; i++) {
    if (std::strcmp(devices[i].name, name) == 0) {
      device = XOpenDevice(display, devices[i].id);
    }
  }
  XFreeDeviceList(devices);
  return device;
}

} // namespace

TestXClient::TestXClient(const std::string &displayName) : m_display(nullptr), m_window(0)
{
  Display *display = XOpenDisplay(displayName.c_str());
  if (display == nullptr) {
    return;
  }
  m_display = display;
  const int screen = DefaultScreen(display);
  XSetWindowAttributes attributes;
  // StructureNotifyMask is what brings the MapNotify awaited below; without it that loop would not
  // end.
  attributes.event_mask =
    KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  m_window = XCreateWindow(display, RootWindow(display, screen), 0, 0,
                           static_cast<unsigned>(DisplayWidth(display, screen)),
                           static_cast<unsigned>(DisplayHeight(display, screen)), 0,
                           CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &attributes);
  XStoreName(display, m_window, "velmar input test");
  // Xlib takes format 32 property data as an array of long, even where long has 64 bits, so the
  // pid is widened first.
  const long pid = static_cast<long>(::getpid());
  XChangeProperty(display, m_window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char *>(&pid), 1);
  XMapWindow(display, m_window);
  // Setting the focus to a window that is not yet viewable is a BadMatch error, so the mapping is
  // awaited first.
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify) {
      break;
    }
  }
  XSetInputFocus(display, m_window, RevertToParent, CurrentTime);
  XSync(display, False);
}

TestXClient::~TestXClient()
{
  if (m_display != nullptr) {
    XCloseDisplay(dpy(m_display));
  }
}

// The marker's press is recorded like any other key event; only its release is held back. On a
// time-out the events gathered so far are returned.
std::vector<TestXClient::Event> TestXClient::eventsUntilRelease(uint32_t markerKeySym,
                                                                int timeoutMs)
{
  Display *display = dpy(m_display);
  std::vector<Event> events;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // XPending comes before poll because events already read into Xlib's queue no longer make the
    // socket readable. The 50 ms bound lets the loop look at the deadline again.
    if (XPending(display) == 0) {
      pollfd p = {ConnectionNumber(display), POLLIN, 0};
      ::poll(&p, 1, 50);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    // Xlib caches the keymap; without the refresh, keys remapped during a test would be looked up
    // with their old keysyms.
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      continue;
    }
    Event e = {};
    if (event.type == KeyPress || event.type == KeyRelease) {
      KeySym sym = NoSymbol;
      char buffer[16];
      XLookupString(&event.xkey, buffer, sizeof(buffer), &sym, nullptr);
      e.kind = event.type == KeyPress ? Event::KEY_PRESS : Event::KEY_RELEASE;
      e.keySym = static_cast<uint32_t>(sym);
      // Group 0, level 0 ignores the modifiers: on a usual layout Shift with the A key gives
      // keySym 'A' but baseKeySym 'a', so the marker is recognised whatever modifiers are held.
      e.baseKeySym = static_cast<uint32_t>(
        XkbKeycodeToKeysym(display, static_cast<KeyCode>(event.xkey.keycode), 0, 0));
      e.state = event.xkey.state;
      if (e.kind == Event::KEY_RELEASE && e.baseKeySym == markerKeySym) {
        return events;
      }
      events.push_back(e);
    } else if (event.type == ButtonPress || event.type == ButtonRelease) {
      e.kind = event.type == ButtonPress ? Event::BUTTON_PRESS : Event::BUTTON_RELEASE;
      e.button = event.xbutton.button;
      e.state = event.xbutton.state;
      e.x = event.xbutton.x;
      e.y = event.xbutton.y;
      events.push_back(e);
    }
  }
  return events;
}

// Asks the server for the mapping instead of using Xlib's cache. The reply holds perCode keysyms
// for each key code, so codes 8 to 255 with 7 keysyms each would give 248 * 7 = 1736 entries to
// search.
bool TestXClient::keymapHas(uint32_t keySym)
{
  Display *display = dpy(m_display);
  int minCode = 0, maxCode = 0, perCode = 0;
  XDisplayKeycodes(display, &minCode, &maxCode);
  KeySym *map = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode),
                                    maxCode - minCode + 1, &perCode);
  bool found = false;
  for (int i = 0; map != nullptr && i < (maxCode - minCode + 1) * perCode; i++) {
    found = found || map[i] == keySym;
  }
  XFree(map);
  return found;
}

std::vector<int> TestXClient::keysDown()
{
  char keys[32];
  XQueryKeymap(dpy(m_display), keys);
  std::vector<int> down;
  for (int i = 0; i < 256; i++) {
    // One bit per key code, lowest bit first: code 38 is bit 6 of byte 4.
    if (keys[i / 8] & (1 << (i % 8))) {
      down.push_back(i);
    }
  }
  return down;
}

bool TestXClient::localKey(int keyCode)
{
  return localKeyEvent(keyCode, true) && localKeyEvent(keyCode, false);
}

// Returns false only when the keyboard device can't be opened. XSync waits until the server has
// processed the request, so a following keysDown() sees its effect.
bool TestXClient::localKeyEvent(int keyCode, bool press)
{
  Display *display = dpy(m_display);
  XDevice *keyboard = openDevice(display, "Xvfb keyboard");
  if (keyboard == nullptr) {
    return false;
  }
  // The last argument is a delay in milliseconds; CurrentTime is 0, so there is none.
  XTestFakeDeviceKeyEvent(display, keyboard, static_cast<unsigned>(keyCode), press ? True : False,
                          nullptr, 0, CurrentTime);
  XCloseDevice(display, keyboard);
  XSync(display, False);
  return true;
}

bool TestXClient::localButton(int button)
{
  Display *display = dpy(m_display);
  XDevice *mouse = openDevice(display, "Xvfb mouse");
  if (mouse == nullptr) {
    return false;
  }
  XTestFakeDeviceButtonEvent(display, mouse, static_cast<unsigned>(button), True, nullptr, 0,
                             CurrentTime);
  XTestFakeDeviceButtonEvent(display, mouse, static_cast<unsigned>(button), False, nullptr, 0,
                             CurrentTime);
  XCloseDevice(display, mouse);
  XSync(display, False);
  return true;
}
