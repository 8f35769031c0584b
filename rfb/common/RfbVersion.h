#ifndef RFB_COMMON_RFBVERSION_H
#define RFB_COMMON_RFBVERSION_H

#include <cstddef>

// The 12-byte ProtocolVersion message "RFB xxx.yyy\n".
class RfbVersion
{
public:
  static constexpr size_t MESSAGE_LENGTH = 12;

  // Reads "RFB " + three digits + "." + three digits + "\n"; false for any other form.
  static bool parse(const char *message, size_t length, int *major, int *minor);
  // Writes the 12 bytes (no terminator) for major.minor, each 0 to 999.
  static void write(int major, int minor, char out[MESSAGE_LENGTH]);
};

#endif
