#ifndef RFB_COMMON_RFBCAPABILITYINFO_H
#define RFB_COMMON_RFBCAPABILITYINFO_H

#include <cstddef>
#include <cstdint>

// One 16-byte capability record of the Tight security type and of the Tight interaction
// capabilities: S32 code, 4-byte vendor signature, 8-byte name signature (ASCII, not
// terminated, padded with '_').
struct RfbCapabilityInfo
{
  static constexpr size_t VENDOR_LENGTH = 4;
  static constexpr size_t NAME_LENGTH = 8;
  static constexpr size_t WIRE_SIZE = 16;

  int32_t code = 0;
  char vendorSignature[VENDOR_LENGTH] = {0, 0, 0, 0};
  char nameSignature[NAME_LENGTH] = {0, 0, 0, 0, 0, 0, 0, 0};

  RfbCapabilityInfo() = default;
  // vendor and name are C strings of at most 4 and 8 characters; shorter names are padded
  // with '_'.
  RfbCapabilityInfo(int32_t code, const char *vendor, const char *name);

  bool signaturesEqual(const RfbCapabilityInfo &other) const;
  bool operator==(const RfbCapabilityInfo &other) const
  {
    return code == other.code && signaturesEqual(other);
  }

  // The 16 wire bytes, big-endian code first.
  void toBytes(uint8_t out[WIRE_SIZE]) const;
  static RfbCapabilityInfo fromBytes(const uint8_t in[WIRE_SIZE]);
};

#endif
