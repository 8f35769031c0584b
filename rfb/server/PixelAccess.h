#ifndef RFB_SERVER_PIXELACCESS_H
#define RFB_SERVER_PIXELACCESS_H

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// Bit x set where row[x] starts a new run (differs from row[x - 1]); bit 0 is left clear.
// Branch-free, so short runs cost no mispredictions. w is at most 64.
template <class PIXEL>
inline uint64_t runStarts(const PIXEL *row, int w)
{
  uint64_t starts = 0;
  int x = 1;
#ifdef __SSE2__
  if constexpr (sizeof(PIXEL) == 4) {
    for (; x + 4 <= w; x += 4) {
      __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
      __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x - 1));
      unsigned equal = static_cast<unsigned>(
        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(here, before))));
      starts |= static_cast<uint64_t>(~equal & 0xFu) << x;
    }
  }
#endif
  for (; x < w; x++) {
    starts |= static_cast<uint64_t>(row[x] != row[x - 1]) << x;
  }
  return starts;
}

} // namespace PixelAccess

#endif
