// The test camera's frame counter: 16 bits, most significant first, as
// 16x16-pixel blocks along the top of the picture (white = 1, black = 0).
#ifndef KIT_MEDIA_TESTPATTERN_H_
#define KIT_MEDIA_TESTPATTERN_H_

#include <stdint.h>

namespace cricket {

class TestPattern {
 public:
  static const int kBits = 16;
  static const int kBlock = 16;
  static const int kMinWidth = kBits * kBlock;

  // Draws |counter| into an 8-bit luma plane of at least kMinWidth x kBlock.
  static void DrawLuma(uint8_t* luma, int stride, uint16_t counter);
  // Reads it back from a BGRx picture; false when the picture is too small.
  static bool ReadBgrx(const uint8_t* data, int width, int height, int stride,
                       uint16_t* counter);
};

}  // namespace cricket

#endif  // KIT_MEDIA_TESTPATTERN_H_
