#include "vncjingle/videolayout.h"

#include <gtest/gtest.h>

namespace {

bool operator==(const VideoLayout::Rect& a, const VideoLayout::Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST(VideoLayoutTest, PanelSizesGiveCaptureFormatAndWindowRectangles) {
  struct Case {
    int width, height;
    int capture_width, capture_height;
    VideoLayout::Rect preview;
  } cases[] = {
      {900, 600, 900, 600, {600, 400, 300, 200}},
      {641, 300, 641, 300, {427, 200, 213, 100}},
      {640, 481, 640, 481, {426, 320, 213, 160}},
      {640, 480, 640, 480, {426, 320, 213, 160}},
      {300, 200, 640, 480, {200, 133, 100, 66}},
      {1920, 1080, 1920, 1080, {1280, 720, 640, 360}},
      {618, 472, 640, 480, {412, 314, 206, 157}},
      {1, 1, 640, 480, {0, 0, 0, 0}},
  };
  // One panel resized from row to row, as the user drags it.
  VideoLayout layout;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    EXPECT_TRUE(layout.Resize(c.width, c.height));
    EXPECT_EQ(c.capture_width, layout.capture_width());
    EXPECT_EQ(c.capture_height, layout.capture_height());
    EXPECT_EQ(c.width, layout.view_width());
    EXPECT_EQ(c.height, layout.view_height());
    EXPECT_TRUE(layout.PreviewRect() == c.preview);
    EXPECT_TRUE(layout.RemoteRect() == (VideoLayout::Rect{0, 0, c.width, c.height}));
  }
}

TEST(VideoLayoutTest, StartsAt618By472AndIgnoresAnUnchangedSize) {
  VideoLayout layout;
  EXPECT_EQ(618, layout.parent_width());
  EXPECT_EQ(472, layout.parent_height());
  EXPECT_EQ(640, layout.view_width());
  EXPECT_EQ(480, layout.view_height());

  // The first panel size: 618 x 472 keeps the 640 x 480 capture format.
  EXPECT_FALSE(layout.Resize(618, 472));
  EXPECT_EQ(640, layout.capture_width());
  EXPECT_EQ(480, layout.capture_height());
  EXPECT_EQ(640, layout.view_width());  // nothing changed, not even the view size

  ASSERT_TRUE(layout.Resize(1000, 700));
  // Only the panel size is stored: view and capture keep their values, and
  // a resize to that size then does nothing.
  layout.set_parent_size(700, 500);
  EXPECT_TRUE(layout.PreviewRect() == (VideoLayout::Rect{466, 333, 233, 166}));
  EXPECT_FALSE(layout.Resize(700, 500));
  EXPECT_EQ(1000, layout.capture_width());
  EXPECT_EQ(1000, layout.view_width());
  EXPECT_TRUE(layout.Resize(618, 472));
  EXPECT_EQ(640, layout.capture_width());
  EXPECT_EQ(480, layout.capture_height());
}

}  // namespace
