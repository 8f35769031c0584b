#ifndef VNCJINGLE_GDIVIDEORENDERER_H_
#define VNCJINGLE_GDIVIDEORENDERER_H_

#include <atomic>
#include <mutex>
#include <string>

#include "kit/base/videorenderer.h"

class VideoWindow;

// The renderer of one video window in the room's display panel: the media
// engine (or the camera preview) hands it frames, and its VideoWindow, made by
// the first SetSize at the position given here, shows them.
//
// Threads: SetSize and RenderFrame may come from the media threads and the
// signalling thread alike; the placement operations and the destructor come
// from the owner (the signalling thread). Detach the renderer from every
// frame source before deleting it: the destructor waits for RenderFrame calls
// already inside, but a call that begins afterwards reaches freed memory.
class GdiVideoRenderer : public cricket::VideoRenderer {
 public:
  // |parent| is an X window id on |display_name| (empty: $DISPLAY).
  GdiVideoRenderer(unsigned long parent, int x, int y,
                   const std::string& display_name = std::string());
  ~GdiVideoRenderer() override;

  // The first call creates the window, |width| x |height| large and hidden,
  // and gives it the mouse callback. False when the size is out of range or
  // the window cannot be made.
  bool SetSize(int width, int height, int reserved) override;
  // False for a null or malformed frame, before SetSize, and when the picture
  // did not reach the X server.
  bool RenderFrame(const cricket::VideoFrame* frame) override;
  unsigned long GetWindowHandle() override;
  // The callback runs on the window's thread and must only queue the point
  // (see VideoWindow).
  void SetMouseCallback(cricket::MouseCallback callback) override;

  // Placement of the window; nothing before SetSize.
  void MoveWindow(int x, int y, int width, int height);
  void ShowWindow(bool shown);
  void RaiseWindow();

 private:
  const unsigned long parent_;
  const int x_;
  const int y_;
  const std::string display_name_;

  std::mutex mutex_;  // creation of the window, the callback
  cricket::MouseCallback mouse_callback_ = nullptr;
  std::atomic<VideoWindow*> window_{nullptr};  // owned; set once
};

#endif  // VNCJINGLE_GDIVIDEORENDERER_H_
