#ifndef RFB_DESKTOP_XINPUT_EVENTS_H
#define RFB_DESKTOP_XINPUT_EVENTS_H

#include <cstdint>
#include <string>

class XConnection;

// XInput 2 events on the root window of a connection.
class XInputEvents
{
public:
  // Asks for the XI 2 events of the mask (XCB_INPUT_XI_EVENT_MASK_...) of the device or device
  // group on the root window. False, with the reason, when the server has no XInput 2 or
  // refuses the selection.
  static bool selectOnRoot(XConnection *x, uint16_t deviceId, uint32_t mask, std::string *error);
};

#endif
