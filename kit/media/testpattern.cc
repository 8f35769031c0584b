/*
 * Writes a 16-bit counter into a picture as a row of white and black blocks, and reads it back by
 * sampling one pixel per block.
 */
#include "kit/media/testpattern.h"

#include <string.h>

namespace cricket {

void TestPattern::DrawLuma(uint8_t* luma, int stride, uint16_t counter) {
  for (int bit = 0; bit < kBits; ++bit) {
    // The leftmost block takes counter bit 15; 235 and 16 are white and black in limited-range
    // luma.
    const uint8_t value = (counter >> (kBits - 1 - bit)) & 1 ? 235 : 16;
    for (int y = 0; y < kBlock; ++y)
      memset(luma + y * stride + bit * kBlock, value, kBlock);
  }
}

bool TestPattern::ReadBgrx(const uint8_t* data, int width, int height, int stride,
                           uint16_t* counter) {
  if (width < kMinWidth || height < kBlock)
    return false;
  uint16_t value = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    // The block's centre, away from the codec's smearing at its edges.
    const uint8_t* px = data + (kBlock / 2) * stride + (bit * kBlock + kBlock / 2) * 4;
    const int level = (px[0] + px[1] + px[2]) / 3;
    value = static_cast<uint16_t>((value << 1) | (level > 128 ? 1 : 0));
  }
  *counter = value;
  return true;
}

}  // namespace cricket
