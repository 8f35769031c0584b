#include "rfb/viewer/ViewScale.h"

#include <gtest/gtest.h>

void PrintTo(const Rect &r, std::ostream *os)
{
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

class ViewScaleTest : public ::testing::Test
{
protected:
  // A 1024 x 768 frame buffer in an 800 x 600 window at the given scale.
  void show(int percent)
  {
    Rect window(0, 0, 800, 600);
    m_scale.setFbDimension(1024, 768);
    m_scale.setWindowRect(&window);
    m_scale.setScale(percent);
  }

  ViewScale m_scale;
};

} // namespace

TEST_F(ViewScaleTest, ScrollingPastTheEdgesPullsTheSourceBackInside)
{
  show(100);
  m_scale.setScrollPosition(300, 200);
  EXPECT_EQ(Rect(224, 168, 1024, 768), m_scale.getSourceRect());
  EXPECT_EQ(Rect(0, 0, 800, 600), m_scale.getDestinationRect());
  EXPECT_TRUE(m_scale.isHorzScrollNeeded(800));
  EXPECT_TRUE(m_scale.isVertScrollNeeded(600));
  // The frame-buffer rectangle at the source's corner lands at the window's corner.
  Rect update(224, 168, 234, 178);
  EXPECT_EQ(Rect(0, 0, 10, 10), m_scale.mapToWindow(&update));
  EXPECT_EQ(Point(224 + 5, 168 + 7), m_scale.mapToFrameBuffer(5, 7));
}

TEST_F(ViewScaleTest, ASmallerPictureIsCentred)
{
  show(50);
  EXPECT_EQ(512, m_scale.getScaledWidth());
  EXPECT_EQ(384, m_scale.getScaledHeight());
  EXPECT_EQ(Rect(0, 0, 1024, 768), m_scale.getSourceRect());
  EXPECT_EQ(Rect(144, 108, 144 + 512, 108 + 384), m_scale.getDestinationRect());
  EXPECT_FALSE(m_scale.isHorzScrollNeeded(800));
  EXPECT_EQ(Point(0, 0), m_scale.mapToFrameBuffer(144, 108));
  EXPECT_EQ(Point(2, 0), m_scale.mapToFrameBuffer(145, 108));
  // Odd edges round outwards so that the repaint covers every touched window pixel.
  Rect update(1, 1, 3, 3);
  EXPECT_EQ(Rect(144, 108, 144 + 2, 108 + 2), m_scale.mapToWindow(&update));
}

TEST_F(ViewScaleTest, ScaledSizesRoundUp)
{
  Rect window(0, 0, 800, 600);
  m_scale.setWindowRect(&window);
  m_scale.setFbDimension(1366, 768);
  m_scale.setScale(33);
  EXPECT_EQ(451, m_scale.getScaledWidth());
  EXPECT_EQ(254, m_scale.getScaledHeight());
}

TEST_F(ViewScaleTest, ChangingTheScaleKeepsTheScrolledFrameBufferPosition)
{
  Rect window(0, 0, 400, 300);
  m_scale.setFbDimension(4000, 3000);
  m_scale.setWindowRect(&window);
  m_scale.setScale(50);
  m_scale.setScrollPosition(100, 50); // window pixels: frame-buffer (200, 100)
  EXPECT_EQ(Rect(200, 100, 1000, 700), m_scale.getSourceRect());
  // A resize or a new scale must not move the view to (400, 200).
  Rect wider(0, 0, 600, 300);
  m_scale.setWindowRect(&wider);
  EXPECT_EQ(Rect(200, 100, 1400, 700), m_scale.getSourceRect());
  m_scale.setScale(100);
  EXPECT_EQ(Rect(200, 100, 800, 400), m_scale.getSourceRect());
}

TEST_F(ViewScaleTest, AZeroScaleDoesNotDivideByZero)
{
  show(0);
  EXPECT_EQ(1, m_scale.getScale());
  EXPECT_EQ(11, m_scale.getScaledWidth());
  m_scale.setScrollPosition(10, 10);
  Point p = m_scale.mapToFrameBuffer(400, 300);
  EXPECT_GE(p.x, 0);
  // Far window points saturate instead of wrapping to negative coordinates.
  show(1);
  EXPECT_EQ(32767, m_scale.mapToFrameBuffer(100000, 0).x);
}
