#ifndef RFB_COMMON_SERVERMSGDEFS_H
#define RFB_COMMON_SERVERMSGDEFS_H

#include <cstdint>

// Types of the messages that a server sends to a viewer. A first byte of 0xFC starts a
// 32-bit type reserved for capability-defined messages (both directions).
class ServerMsgDefs
{
public:
  static constexpr uint32_t FB_UPDATE = 0;
  static constexpr uint32_t SET_COLOR_MAP_ENTRIES = 1;
  static constexpr uint32_t BELL = 2;
  static constexpr uint32_t SERVER_CUT_TEXT = 3;

  static constexpr uint8_t EXTENDED_TYPE_PREFIX = 0xFC;
};

#endif
