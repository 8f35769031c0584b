#ifndef KIT_BASE_VIDEOFORMAT_H_
#define KIT_BASE_VIDEOFORMAT_H_

#include <stdint.h>

namespace cricket {

// What a camera is asked to deliver: the picture size, the time between
// pictures and the pixel format (a FOURCC; 0 takes any).
struct VideoFormat {
  static const int64_t kNsPerSecond = 1000000000;
  // 30 pictures per second.
  static const int64_t kInterval30Fps = 33333333;

  int width = 0;
  int height = 0;
  int64_t interval = kInterval30Fps;  // in ns; 0: the camera's own rate
  uint32_t fourcc = 0;

  VideoFormat() = default;
  VideoFormat(int w, int h, int64_t interval_ns = kInterval30Fps, uint32_t cc = 0)
      : width(w), height(h), interval(interval_ns), fourcc(cc) {}
  bool operator==(const VideoFormat& o) const {
    return width == o.width && height == o.height && interval == o.interval &&
           fourcc == o.fourcc;
  }
  bool operator!=(const VideoFormat& o) const { return !(*this == o); }
};

}  // namespace cricket

#endif  // KIT_BASE_VIDEOFORMAT_H_
