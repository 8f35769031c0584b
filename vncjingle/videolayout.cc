/*
 * Picks the capture format for a panel size and works out the two video rectangles in integer
 * arithmetic.
 */
#include "vncjingle/videolayout.h"

VideoLayout::VideoLayout() = default;

bool VideoLayout::Resize(int width, int height) {
  if (width < 0) width = -width;
  if (height < 0) height = -height;
  if (width == parent_width_ && height == parent_height_) return false;
  parent_width_ = view_width_ = width;
  parent_height_ = view_height_ = height;
  // One side is enough: 800 x 300 is captured as it is, while exactly 640 x 480 takes the minimum.
  if (width > kMinCaptureWidth || height > kMinCaptureHeight) {
    capture_width_ = width;
    capture_height_ = height;
  } else {
    capture_width_ = kMinCaptureWidth;
    capture_height_ = kMinCaptureHeight;
  }
  return true;
}

VideoLayout::Rect VideoLayout::RemoteRectFor(int width, int height) {
  return Rect{0, 0, width, height};
}

// A panel of 618 x 472 gives 206 x 157 at (412, 314).
VideoLayout::Rect VideoLayout::PreviewRectFor(int width, int height) {
  // Two thirds in, a third large, truncated.
  return Rect{width * 2 / 3, height * 2 / 3, width / 3, height / 3};
}
