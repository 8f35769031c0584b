// Where the media engine delivers decoded video: BGRx frames (blue, green,
// red, one unused byte per pixel; rows top down, |stride| bytes apart).
#ifndef KIT_MEDIA_VIDEORENDERER_H_
#define KIT_MEDIA_VIDEORENDERER_H_

#include <stdint.h>

namespace cricket {

struct VideoFrame {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  int64_t timestamp_us = 0;  // running time of the frame
};

class VideoRenderer {
 public:
  virtual ~VideoRenderer() {}
  // On a media streaming thread; |frame| is valid during the call only. It
  // must not call back into the engine. Once the engine's DetachRenderer
  // returned, it is never called again for that attachment.
  virtual void RenderFrame(const VideoFrame& frame) = 0;
};

}  // namespace cricket

#endif  // KIT_MEDIA_VIDEORENDERER_H_
