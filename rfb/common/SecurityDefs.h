#ifndef RFB_COMMON_SECURITYDEFS_H
#define RFB_COMMON_SECURITYDEFS_H

#include <cstdint>

// Security types of the handshake and the Tight security type's codes.
class SecurityDefs
{
public:
  static constexpr uint32_t INVALID = 0;
  static constexpr uint32_t NONE = 1;
  static constexpr uint32_t VNC = 2;
  static constexpr uint32_t TIGHT = 16;

  // SecurityResult values.
  static constexpr uint32_t RESULT_OK = 0;
  static constexpr uint32_t RESULT_FAILED = 1;

  // The one tunnel type of the Tight security type: no tunnelling.
  static constexpr int32_t TUNNEL_NONE = 0;
};

#endif
