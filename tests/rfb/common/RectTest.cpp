/*
 * Pins down the arithmetic of Rect, Dimension and Point on small worked values and at the limits
 * of int. Width, height and area follow from the four edges, so moving has to shift opposite edges
 * together, while resizing keeps left and top.
 */
#include "rfb/common/Dimension.h"
#include "rfb/common/Point.h"
#include "rfb/common/Rect.h"

#include <gtest/gtest.h>

#include <climits>

TEST(RectTest, IntersectionOfOverlappingTouchingAndApartRectangles)
{
  struct Case {
    Rect a, b, expected;
  } cases[] = {
    {Rect(0, 0, 10, 10), Rect(5, 5, 20, 20), Rect(5, 5, 10, 10)},
    // Touching rectangles meet in a line of zero width or height.
    {Rect(0, 0, 10, 10), Rect(10, 0, 20, 10), Rect(10, 0, 10, 10)},
    {Rect(0, 0, 10, 10), Rect(0, 10, 10, 20), Rect(0, 10, 10, 10)},
    // Apart: all four zero.
    {Rect(0, 0, 10, 10), Rect(11, 0, 20, 10), Rect(0, 0, 0, 0)},
    {Rect(0, 0, 10, 10), Rect(0, 30, 10, 40), Rect(0, 0, 0, 0)},
  };
  for (const Case &c : cases) {
    // Asked both ways round, since the result must not depend on which rectangle is the operand.
    EXPECT_EQ(c.expected, c.a.intersection(&c.b));
    EXPECT_EQ(c.expected, c.b.intersection(&c.a));
  }
}

TEST(RectTest, EmptinessAndArea)
{
  EXPECT_TRUE(Rect(5, 5, 5, 10).isEmpty());
  // Right lies left of left here: the width would be -1, yet the area is 0 and not -5.
  EXPECT_TRUE(Rect(5, 5, 4, 10).isEmpty());
  EXPECT_EQ(0, Rect(5, 5, 4, 10).area());
  EXPECT_EQ(50, Rect(0, 0, 10, 5).area());
  // Peer-sized frame buffers exceed 32-bit products.
  EXPECT_EQ(int64_t(65535) * 65535, Rect(0, 0, 65535, 65535).area());
  EXPECT_EQ(int64_t(65535) * 65535, Dimension(65535, 65535).area());
  // Extreme edges saturate rather than overflow.
  EXPECT_EQ(INT_MAX, Rect(INT_MIN, 0, INT_MAX, 1).getWidth());
  Rect r(0, 0, 10, 10);
  // The right edge would be 10 + INT_MAX, so it stops at INT_MAX.
  r.move(INT_MAX, 0);
  EXPECT_EQ(INT_MAX, r.right);
}

TEST(RectTest, MovingAndResizingKeepTheOtherProperties)
{
  Rect r(10, 20, 30, 60);
  r.setLocation(0, 0);
  EXPECT_EQ(Rect(0, 0, 20, 40), r);
  r.move(5, -5);
  EXPECT_EQ(Rect(5, -5, 25, 35), r);
  r.setSize(1, 2);
  // Bottom is top plus height: -5 + 2 = -3.
  EXPECT_EQ(Rect(5, -5, 6, -3), r);
  EXPECT_EQ(Rect(0, 0, 7, 9), Dimension(7, 9).getRect());
  Rect source(10, 20, 30, 60);
  EXPECT_EQ(Dimension(20, 40), Dimension(&source));
  Point p(1, 2);
  p.move(3, 4);
  EXPECT_EQ(Point(4, 6), p);
}
