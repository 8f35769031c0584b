#ifndef RFB_COMMON_CLIENTMSGDEFS_H
#define RFB_COMMON_CLIENTMSGDEFS_H

#include <cstdint>

// Types of the messages that a viewer sends to the server.
class ClientMsgDefs
{
public:
  static constexpr uint32_t SET_PIXEL_FORMAT = 0;
  static constexpr uint32_t SET_ENCODINGS = 2;
  static constexpr uint32_t FB_UPDATE_REQUEST = 3;
  static constexpr uint32_t KEYBOARD_EVENT = 4;
  static constexpr uint32_t POINTER_EVENT = 5;
  static constexpr uint32_t CLIENT_CUT_TEXT = 6;
  // Tight interaction capability "VD_FREEZ": U8 flag.
  static constexpr uint32_t VIDEO_FREEZE = 152;

  // Button mask bits of a PointerEvent.
  static constexpr uint8_t BUTTON_LEFT = 1;
  static constexpr uint8_t BUTTON_MIDDLE = 2;
  static constexpr uint8_t BUTTON_RIGHT = 4;
  static constexpr uint8_t WHEEL_UP = 8;
  static constexpr uint8_t WHEEL_DOWN = 16;
};

#endif
