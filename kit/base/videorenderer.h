#ifndef KIT_BASE_VIDEORENDERER_H_
#define KIT_BASE_VIDEORENDERER_H_

#include "kit/base/videoframe.h"

namespace cricket {

// Told of pointer moves over a renderer's window, in screen (root window)
// coordinates.
typedef void (*MouseCallback)(int x, int y);

// Where the media engine delivers decoded video of one stream (or the
// camera's preview). The engine calls SetSize when the picture size becomes
// known or changes, then RenderFrame for each picture, from its own threads.
// Whoever deletes a renderer detaches it from the engine first: no call may
// be running or start once the destructor has begun.
class VideoRenderer {
 public:
  virtual ~VideoRenderer() {}
  // The size of the pictures that follow; |reserved| is unused (0).
  virtual bool SetSize(int width, int height, int reserved) = 0;
  // Shows one picture; false when it was not shown.
  virtual bool RenderFrame(const VideoFrame* frame) = 0;
  // The native window the renderer paints into (an X window id), or 0.
  virtual unsigned long GetWindowHandle() { return 0; }
  // Where pointer moves over the renderer's window are reported; null: nowhere.
  virtual void SetMouseCallback(MouseCallback callback) {}
};

}  // namespace cricket

#endif  // KIT_BASE_VIDEORENDERER_H_
