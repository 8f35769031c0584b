#ifndef RFB_SERVER_PIXELACCESS_H
#define RFB_SERVER_PIXELACCESS_H

#include <cstdint>
#include <cstring>

#include "rfb/common/DataOutputStream.h"
#include "rfb/common/PixelFormat.h"

// Helpers of the encoders for client-format pixels, which the converted frame buffer holds in
// the client's byte order: they are compared as raw values and written back byte for byte.
namespace PixelAccess {

template <class PIXEL>
inline PIXEL read(const void *at)
{
  PIXEL p;
  memcpy(&p, at, sizeof(PIXEL));
  return p;
}

template <class PIXEL>
inline void write(DataOutputStream *out, PIXEL p)
{
  out->writeFully(&p, sizeof(PIXEL));
}

// The bits that carry colour, in the same raw (client byte order) form as the pixels.
inline uint32_t colourMask(const PixelFormat &pf)
{
  uint32_t mask = (static_cast<uint32_t>(pf.redMax) << pf.redShift) |
                  (static_cast<uint32_t>(pf.greenMax) << pf.greenShift) |
                  (static_cast<uint32_t>(pf.blueMax) << pf.blueShift);
  if (pf.bigEndianFlag) {
    if (pf.bitsPerPixel == 32) {
      mask = __builtin_bswap32(mask);
    } else if (pf.bitsPerPixel == 16) {
      mask = __builtin_bswap16(static_cast<uint16_t>(mask));
    }
  }
  if (pf.bitsPerPixel == 8) {
    mask &= 0xFF;
  } else if (pf.bitsPerPixel == 16) {
    mask &= 0xFFFF;
  }
  return mask;
}

} // namespace PixelAccess

#endif
