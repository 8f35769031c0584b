#ifndef TESTS_RFB_DESKTOP_TESTXCLIENT_H
#define TESTS_RFB_DESKTOP_TESTXCLIENT_H

#include <cstdint>
#include <string>
#include <vector>

// An ordinary X client for the input tests (Xlib kept out of this header, whose names clash
// with the remote-desktop ones): one window over the whole screen with the keyboard focus, no
// window manager, titled "velmar input test" and carrying the process id in _NET_WM_PID. It also plays the local user through XTest device events on the server's own
// "Xvfb keyboard" and "Xvfb mouse".
class TestXClient
{
public:
  struct Event
  {
    enum Kind
    {
      KEY_PRESS,
      KEY_RELEASE,
      BUTTON_PRESS,
      BUTTON_RELEASE
    };
    Kind kind;
    // Key events: the keysym the client looks up (with the event's modifier state) and the
    // keysym of the key's first level.
    uint32_t keySym;
    uint32_t baseKeySym;
    unsigned int state;
    unsigned int button;
    // Button events: where the pointer was, in the window's (the screen's) coordinates.
    int x;
    int y;
  };

  explicit TestXClient(const std::string &displayName);
  ~TestXClient();
  bool isOpen() const { return m_display != nullptr; }

  // The events that arrive until a release of the key whose first level is the marker keysym
  // (the release not included), or
  // until the time-out.
  std::vector<Event> eventsUntilRelease(uint32_t markerKeySym, int timeoutMs = 10000);
  // Whether a key of the server's keymap carries the keysym now.
  bool keymapHas(uint32_t keySym);
  // The key codes that the server has down (XQueryKeymap).
  std::vector<int> keysDown();

  // The local user presses and releases a key (key code) or a pointer button.
  bool localKey(int keyCode);
  // The local user presses or releases a key.
  bool localKeyEvent(int keyCode, bool press);
  bool localButton(int button);

  static const unsigned int SHIFT_MASK = 1;
  static const unsigned int CONTROL_MASK = 4;

private:
  void *m_display;
  unsigned long m_window;
};

#endif
