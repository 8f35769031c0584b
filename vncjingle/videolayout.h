#ifndef VNCJINGLE_VIDEOLAYOUT_H_
#define VNCJINGLE_VIDEOLAYOUT_H_

#include <stdint.h>

// Where the room's two video windows sit in the display panel, and the
// camera format that suits the panel: the remote video fills the panel, the
// local preview takes its lower right third; the camera captures at the
// panel's size when that exceeds 640 x 480 in either direction, else at
// 640 x 480, 30 frames per second.
class VideoLayout {
 public:
  struct Rect {
    int x, y, width, height;
  };

  static const int kMinCaptureWidth = 640;
  static const int kMinCaptureHeight = 480;
  static const int64_t kCaptureIntervalNs = 33333333;

  // A panel of 618 x 472, views and capture of 640 x 480.
  VideoLayout();

  // Follows a new panel size: stores it as the panel and view size and picks
  // the capture format. False, changing nothing, when the size is the stored
  // one.
  bool Resize(int width, int height);
  // Stores the panel size only (the preview being shown reads it afresh).
  void set_parent_size(int width, int height) {
    parent_width_ = width;
    parent_height_ = height;
  }

  int parent_width() const { return parent_width_; }
  int parent_height() const { return parent_height_; }
  // The size of new remote views.
  int view_width() const { return view_width_; }
  int view_height() const { return view_height_; }
  int capture_width() const { return capture_width_; }
  int capture_height() const { return capture_height_; }

  Rect RemoteRect() const { return RemoteRectFor(parent_width_, parent_height_); }
  Rect PreviewRect() const { return PreviewRectFor(parent_width_, parent_height_); }

  static Rect RemoteRectFor(int width, int height);
  static Rect PreviewRectFor(int width, int height);

 private:
  int parent_width_ = 618;
  int parent_height_ = 472;
  int view_width_ = kMinCaptureWidth;
  int view_height_ = kMinCaptureHeight;
  int capture_width_ = kMinCaptureWidth;
  int capture_height_ = kMinCaptureHeight;
};

#endif  // VNCJINGLE_VIDEOLAYOUT_H_
