#ifndef KIT_BASE_VIDEOFRAME_H_
#define KIT_BASE_VIDEOFRAME_H_

#include <stddef.h>
#include <stdint.h>

namespace cricket {

// One decoded picture as the renderers take it: 32-bit pixels with the bytes
// blue, green, red and one unused byte, rows top first, |stride| bytes from
// the start of one row to the next. |size| is the number of bytes readable at
// |data|. The frame does not own the pixels; they stay valid for the length of
// the call that passes the frame.
struct VideoFrame {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int width = 0;
  int height = 0;
  int stride = 0;
};

}  // namespace cricket

#endif  // KIT_BASE_VIDEOFRAME_H_
