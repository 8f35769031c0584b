// A hook library for the tests: setHook reports three screen areas to the target window at
// once (one of them empty), over an X connection of its own to $DISPLAY, and succeeds.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool g_hooked = false;

uint32_t pack(int high, int low)
{
  return (static_cast<uint32_t>(high & 0xffff) << 16) | static_cast<uint32_t>(low & 0xffff);
}

void post(xcb_connection_t *c, xcb_window_t window, xcb_atom_t type, int left, int top, int right,
          int bottom)
{
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof(event));
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  event.data.data32[0] = pack(left, top);
  event.data.data32[1] = pack(right, bottom);
  xcb_send_event(c, 0, window, 0, reinterpret_cast<const char *>(&event));
}

} // namespace

extern "C" __attribute__((visibility("default"))) uint8_t setHook(unsigned long window)
{
  xcb_connection_t *c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return 0;
  }
  const char name[] = "CRX.HOOK.MESSAGE.CODE";
  xcb_intern_atom_reply_t *atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof(name) - 1, name), nullptr);
  if (atom == nullptr) {
    xcb_disconnect(c);
    return 0;
  }
  const xcb_window_t target = static_cast<xcb_window_t>(window);
  post(c, target, atom->atom, 10, 20, 30, 40);
  post(c, target, atom->atom, 50, 50, 50, 60);
  post(c, target, atom->atom, -8, -8, 8, 8);
  std::free(atom);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  g_hooked = true;
  return 1;
}

extern "C" __attribute__((visibility("default"))) uint8_t unsetHook()
{
  const bool was = g_hooked;
  g_hooked = false;
  return was ? 1 : 0;
}
