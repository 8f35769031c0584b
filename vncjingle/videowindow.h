#ifndef VNCJINGLE_VIDEOWINDOW_H_
#define VNCJINGLE_VIDEOWINDOW_H_

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kit/base/videorenderer.h"

// A native child window that shows video: an X11 window inside a parent
// window (in the program the display panel's winId()) with its own X
// connection and its own thread, the window thread. Pictures arrive as 32-bit
// BGRx frames of up to kMaxWidth x kMaxHeight, are scaled to the window's
// size with a box filter and put through shared memory (MIT-SHM), or with
// plain image requests where the X server offers no shared memory. The
// connection is an xcb one: X errors come back per request, so a parent
// destroyed first or a lost server only stops the window, never the process.
//
// Threads: the owner (the signalling thread) calls SetSize, the placement
// operations and the destructor; RenderFrame may be called from any thread
// (the media threads) and waits until the window thread has put the picture;
// SetMouseCallback from any thread. Only the window thread talks to the X
// server once SetSize has started it; the others hand it work through a queue
// and an eventfd, and no operation sleeps.
//
// Pointer moves over the window are translated to root window coordinates
// and reported to the mouse callback ON THE WINDOW THREAD: the callback must
// only queue the point for its own thread and return, never block or call
// back into the window.
//
// Destruction: the destructor stops the window thread (which fails the
// RenderFrame calls still waiting) and waits for every RenderFrame call that
// had already begun. A call that begins after the destructor has begun is the
// caller's fault: detach the frame source first.
class VideoWindow {
 public:
  static const int kMaxWidth = 1920;
  static const int kMaxHeight = 1080;

  // |display_name| names the X display of |parent| (empty: $DISPLAY). The
  // window appears at (x, y) in the parent, |width| x |height| large, once
  // SetSize has created it; nothing is created here.
  VideoWindow(const std::string& display_name, unsigned long parent, int x, int y, int width,
              int height);
  ~VideoWindow();

  VideoWindow(const VideoWindow&) = delete;
  VideoWindow& operator=(const VideoWindow&) = delete;

  // Announces the size of the frames that follow (each side at least 1 and
  // at most the maximum; any valid frame is scaled to the window, though).
  // The first call connects to the display, creates the window (hidden, at
  // the constructor's place and size) and starts the window thread; it
  // returns whether all of that worked. Later calls tell whether the window
  // thread still runs. A size out of range is refused.
  bool SetSize(int width, int height);

  // Scales |frame| to the window and puts it; returns once the window thread
  // has done so: true when the X server took the picture. Refused (false)
  // before SetSize, after the window has gone, and for a frame without data,
  // larger than the maximum, or whose stride or byte count does not hold its
  // rows.
  bool RenderFrame(const cricket::VideoFrame& frame);

  // Placement, applied by the window thread before any picture that is
  // handed over later; they do not wait, and a second Move or Show before
  // the thread has applied the first replaces it. Move keeps the stacking
  // order; sizes below 1 become 1. Nothing happens before SetSize.
  void Move(int x, int y, int width, int height);
  void Show(bool shown);
  // To the top of its siblings, without moving it.
  void Raise();

  void SetMouseCallback(cricket::MouseCallback callback) { mouse_callback_.store(callback); }

  // The X window id, or 0 before the window exists.
  unsigned long handle() const { return window_id_.load(); }
  // Whether pictures go through shared memory (known after the first frame).
  bool uses_shared_memory() const { return uses_shm_.load(); }

  // Whether a frame can be scaled safely: pixels present, sides in range,
  // stride and byte count holding every row.
  static bool IsValidFrame(const cricket::VideoFrame& frame);

 private:
  struct XState;
  struct RenderRequest;

  bool CreateWindow();
  void Run();
  void Wake();
  // Applies the queued placement and pictures; false once asked to quit.
  bool RunCommands();

  const std::string display_name_;
  const unsigned long parent_;
  const int x_;
  const int y_;

  const int width_;
  const int height_;
  std::mutex setup_mutex_;  // SetSize

  // Owned by the window thread once it runs (by the owner before that).
  std::unique_ptr<XState> x_state_;
  std::thread thread_;
  int wake_fd_ = -1;

  std::mutex mutex_;
  std::condition_variable done_;
  bool running_ = false;  // RenderFrame is taken
  bool quit_ = false;
  int callers_ = 0;       // RenderFrame calls inside
  bool move_pending_ = false;
  int move_x_ = 0, move_y_ = 0, move_width_ = 0, move_height_ = 0;
  int show_pending_ = -1;  // -1 nothing, 0 hide, 1 show
  bool raise_pending_ = false;
  std::deque<RenderRequest*> renders_;

  std::atomic<cricket::MouseCallback> mouse_callback_{nullptr};
  std::atomic<unsigned long> window_id_{0};
  std::atomic<bool> uses_shm_{false};
};

#endif  // VNCJINGLE_VIDEOWINDOW_H_
