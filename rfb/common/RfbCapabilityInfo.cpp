/*
 * Converts capability records between C strings, fixed-width signature arrays and the 16-byte wire
 * form, handling signatures by length because they carry no terminator.
 */
#include "rfb/common/RfbCapabilityInfo.h"

#include <cstring>

static void copySignature(char *out, size_t size, const char *in)
{
  // Copying stops at the terminator or at size, so "VNC" in a 4-byte field becomes "VNC_", longer
  // text is cut and null gives only underscores.
  size_t i = 0;
  for (; in != nullptr && in[i] != 0 && i < size; i++) {
    out[i] = in[i];
  }
  for (; i < size; i++) {
    out[i] = '_';
  }
}

RfbCapabilityInfo::RfbCapabilityInfo(int32_t c, const char *vendor, const char *name)
  : code(c)
{
  copySignature(vendorSignature, VENDOR_LENGTH, vendor);
  copySignature(nameSignature, NAME_LENGTH, name);
}

bool RfbCapabilityInfo::signaturesEqual(const RfbCapabilityInfo &other) const
{
  return memcmp(vendorSignature, other.vendorSignature, VENDOR_LENGTH) == 0 &&
         memcmp(nameSignature, other.nameSignature, NAME_LENGTH) == 0;
}

void RfbCapabilityInfo::toBytes(uint8_t out[WIRE_SIZE]) const
{
  // Splitting an unsigned copy keeps negative codes exact: -2 becomes FF FF FF FE.
  uint32_t c = static_cast<uint32_t>(code);
  out[0] = static_cast<uint8_t>(c >> 24);
  out[1] = static_cast<uint8_t>(c >> 16);
  out[2] = static_cast<uint8_t>(c >> 8);
  out[3] = static_cast<uint8_t>(c);
  memcpy(out + 4, vendorSignature, VENDOR_LENGTH);
  memcpy(out + 8, nameSignature, NAME_LENGTH);
}

RfbCapabilityInfo RfbCapabilityInfo::fromBytes(const uint8_t in[WIRE_SIZE])
{
  RfbCapabilityInfo info;
  // Each byte is widened to unsigned first; shifting a promoted int by 24 could reach the sign
  // bit.
  info.code = static_cast<int32_t>(static_cast<uint32_t>(in[0]) << 24 |
                                   static_cast<uint32_t>(in[1]) << 16 |
                                   static_cast<uint32_t>(in[2]) << 8 | in[3]);
  memcpy(info.vendorSignature, in + 4, VENDOR_LENGTH);
  memcpy(info.nameSignature, in + 8, NAME_LENGTH);
  return info;
}
