/*
 * Checks Region, a set of pixels kept as sorted boxes, first on small worked cases and then
 * against pixman as a reference. The helpers build regions and read their boxes back as vectors,
 * so that a comparison covers the order of the boxes as well as the area. expectBanded tests the
 * form of the box list by itself, and expectSame combines it with a box-by-box comparison against
 * pixman. The random test applies each operation to both libraries in step, so the two sides of a
 * Pair must always be changed together.
 */
#include "rfb/common/Region.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <random>
#include <vector>

// gtest finds this by argument-dependent lookup, which does not look into an unnamed namespace;
// that is why it stands outside the one below.
void PrintTo(const Rect &r, std::ostream *os)
{
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace {

std::vector<Rect> rectsOf(const Region &r)
{
  std::vector<Rect> v;
  r.getRectVector(&v);
  return v;
}

Region regionOf(std::initializer_list<Rect> rects)
{
  Region r;
  for (const Rect &rect : rects) {
    r.addRect(&rect);
  }
  return r;
}

// Checks the banded form: sorted bands that do not overlap, boxes within a band that
// neither overlap nor touch, no two adjacent bands with the same boxes, exact bounds.
void expectBanded(const Region &region)
{
  std::vector<Rect> v = rectsOf(region);
  ASSERT_EQ(static_cast<size_t>(region.getCount()), v.size());
  if (v.empty()) {
    return;
  }
  // Top needs no update in the loop: bands are sorted, so the first box has the smallest one.
  Rect bounds = v[0];
  size_t bandStart = 0;
  size_t prevBandStart = 0;
  bool havePrev = false;
  // Runs one step past the last box, so that the final band is closed by the same code as the
  // others.
  for (size_t i = 0; i <= v.size(); i++) {
    if (i < v.size()) {
      ASSERT_FALSE(v[i].isEmpty());
      bounds.left = std::min(bounds.left, v[i].left);
      bounds.right = std::max(bounds.right, v[i].right);
      bounds.bottom = std::max(bounds.bottom, v[i].bottom);
    }
    if (i < v.size() && v[i].top == v[bandStart].top) {
      ASSERT_EQ(v[i].bottom, v[bandStart].bottom);
      if (i > bandStart) {
        // Strictly less: two boxes of a band that touch should have been merged into one.
        ASSERT_LT(v[i - 1].right, v[i].left);
      }
      continue;
    }
    // The band [bandStart, i) is complete.
    if (havePrev) {
      // Bands may touch, hence less or equal. Only bands that do touch and have the same number of
      // boxes can be a missed merge; the loop below then compares their left and right edges.
      ASSERT_LE(v[prevBandStart].bottom, v[bandStart].top);
      bool same = v[prevBandStart].bottom == v[bandStart].top &&
                  bandStart - prevBandStart == i - bandStart;
      for (size_t k = 0; same && k < i - bandStart; k++) {
        same = v[prevBandStart + k].left == v[bandStart + k].left &&
               v[prevBandStart + k].right == v[bandStart + k].right;
      }
      ASSERT_FALSE(same) << "bands not coalesced at y " << v[bandStart].top;
    }
    havePrev = true;
    prevBandStart = bandStart;
    bandStart = i;
  }
  EXPECT_EQ(bounds, region.getBounds());
}

} // namespace

TEST(RegionTest, UnionsMergeTouchingBoxesAndBands)
{
  Region side = regionOf({Rect(0, 0, 10, 10), Rect(10, 0, 20, 10)});
  EXPECT_EQ(std::vector<Rect>({Rect(0, 0, 20, 10)}), rectsOf(side));
  Region stacked = regionOf({Rect(0, 0, 10, 10), Rect(0, 10, 10, 20)});
  EXPECT_EQ(std::vector<Rect>({Rect(0, 0, 10, 20)}), rectsOf(stacked));
  EXPECT_EQ(1, stacked.getCount());
}

TEST(RegionTest, SubtractingAHoleGivesFourBoxesInBandOrder)
{
  Region r(Rect(0, 0, 10, 10));
  Region hole(Rect(2, 2, 4, 4));
  // The hole cuts the square into three bands: y 0 to 2 at full width, y 2 to 4 split into x 0 to
  // 2 and 4 to 10, and y 4 to 10 at full width. Adding the hole back must merge all of them into
  // one box again.
  r.subtract(&hole);
  EXPECT_EQ(std::vector<Rect>({Rect(0, 0, 10, 2), Rect(0, 2, 2, 4), Rect(4, 2, 10, 4),
                               Rect(0, 4, 10, 10)}),
            rectsOf(r));
  r.add(&hole);
  EXPECT_EQ(std::vector<Rect>({Rect(0, 0, 10, 10)}), rectsOf(r));
}

TEST(RegionTest, TranslationClampsAtTheCoordinateLimit)
{
  Region r(Rect(0, 0, 100, 100));
  r.translate(32700, 0);
  // The right edge would be 32800 and is cut to 32767, so the box shrinks from 100 to 67 wide.
  EXPECT_EQ(Rect(32700, 0, 32767, 100), r.getBounds());
  EXPECT_EQ(std::vector<Rect>({Rect(32700, 0, 32767, 100)}), rectsOf(r));

  Region gone(Rect(0, 0, 100, 100));
  // Here even the left edge, 40000, is past the limit, so nothing of the box remains.
  gone.translate(40000, 0);
  EXPECT_TRUE(gone.isEmpty());
  EXPECT_TRUE(rectsOf(gone).empty());

  // Boxes that leave the range are dropped, the rest clamped.
  Region two = regionOf({Rect(0, 0, 10, 10), Rect(0, 20, 10, 30), Rect(50, 20, 60, 30)});
  // The shift is -32792. The first box would span y -32792 to -32782, wholly out of range, and
  // goes; the other two would span -32772 to -32762 and keep the part from -32767 on.
  two.translate(0, -32767 - 25);
  EXPECT_EQ(std::vector<Rect>({Rect(0, -32767, 10, -32762), Rect(50, -32767, 60, -32762)}),
            rectsOf(two));
  expectBanded(two);
  two.translate(0, -100000);
  EXPECT_TRUE(two.isEmpty());
  // Offsets at the int limits do not overflow.
  Region far(Rect(0, 0, 10, 10));
  far.translate(INT32_MAX, INT32_MIN);
  EXPECT_TRUE(far.isEmpty());
}

TEST(RegionTest, ClearEmptiesAndCollapsesTheBounds)
{
  Region r(Rect(5, 5, 10, 10));
  r.clear();
  EXPECT_TRUE(r.isEmpty());
  // The bounds keep the old top left corner with zero size rather than going back to the origin.
  EXPECT_EQ(Rect(5, 5, 5, 5), r.getBounds());
  EXPECT_EQ(0, r.getCount());
}

TEST(RegionTest, PointTestExcludesRightAndBottomEdges)
{
  Region r(Rect(0, 0, 10, 10));
  EXPECT_TRUE(r.isPointInside(0, 0));
  EXPECT_FALSE(r.isPointInside(10, 0));
  EXPECT_FALSE(r.isPointInside(0, 10));
  Region hole(Rect(2, 2, 4, 4));
  r.subtract(&hole);
  EXPECT_FALSE(r.isPointInside(3, 3));
  // The hole excludes its own right edge too, so x = 4 still belongs to the region while x = 3
  // does not.
  EXPECT_TRUE(r.isPointInside(4, 3));
  EXPECT_TRUE(r.isPointInside(1, 3));
  EXPECT_FALSE(Region().isPointInside(0, 0));
}

TEST(RegionTest, EmptyRectanglesAddNothingAndCropToNothing)
{
  Region r(Rect(0, 0, 10, 10));
  Rect zeroWidth(5, 0, 5, 20);
  r.addRect(&zeroWidth);
  EXPECT_EQ(std::vector<Rect>({Rect(0, 0, 10, 10)}), rectsOf(r));
  r.crop(&zeroWidth);
  EXPECT_TRUE(r.isEmpty());
}

TEST(RegionTest, PeerSizedRectanglesAreClampedNotWrapped)
{
  // 40000 would wrap to a negative 16-bit value.
  Region wide(Rect(0, 0, 40000, 10));
  EXPECT_EQ(Rect(0, 0, 32767, 10), wide.getBounds());
  EXPECT_TRUE(wide.isPointInside(30000, 5));
  Region beyond(Rect(40000, 0, 50000, 10));
  EXPECT_TRUE(beyond.isEmpty());
  // As a 16-bit value 65535 would wrap to -1 and the crop would wipe out the region; clamped to
  // 32767 it leaves the region whole.
  Rect frameBuffer(0, 0, 65535, 65535);
  Region r(Rect(100, 100, 200, 200));
  r.crop(&frameBuffer);
  EXPECT_EQ(std::vector<Rect>({Rect(100, 100, 200, 200)}), rectsOf(r));
}

TEST(RegionTest, OperationsWithItselfAndCopies)
{
  Region r = regionOf({Rect(0, 0, 10, 10), Rect(20, 5, 30, 15)});
  Region copy(r);
  EXPECT_TRUE(copy.equals(&r));
  // With itself as operand, the region is read and replaced in the same call; union and
  // intersection must leave it unchanged, subtraction must empty it.
  r.add(&r);
  EXPECT_TRUE(copy.equals(&r));
  r.intersect(&r);
  EXPECT_TRUE(copy.equals(&r));
  r.subtract(&r);
  EXPECT_TRUE(r.isEmpty());
  // The copy must not follow changes made to the region it was taken from.
  EXPECT_FALSE(copy.isEmpty());
  r.set(&copy);
  EXPECT_TRUE(copy.equals(&r));
  EXPECT_FALSE(r.isBroken());
  EXPECT_TRUE(Region().equals(&r) == false);
}

namespace {

// The same set built with velmar and with pixman.
struct Pair {
  Region ours;
  pixman_region32_t ref;
  Pair() { pixman_region32_init(&ref); }
  ~Pair() { pixman_region32_fini(&ref); }
  // A pixman region may own a heap block that fini frees, so a memberwise copy would free it
  // twice.
  Pair(const Pair &) = delete;
  void addRect(const Rect &r)
  {
    ours.addRect(&r);
    // pixman takes a width and height here, not the right and bottom edges.
    pixman_region32_union_rect(&ref, &ref, r.left, r.top, r.getWidth(), r.getHeight());
  }
};

void expectSame(const Pair &p, const char *what, int round)
{
  int n = 0;
  const pixman_box32_t *boxes = pixman_region32_rectangles(const_cast<pixman_region32_t *>(&p.ref), &n);
  std::vector<Rect> expected;
  for (int i = 0; i < n; i++) {
    expected.push_back(Rect(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2));
  }
  // Comparing in order works because pixman keeps its boxes in the same banded form, sorted by y
  // and then x.
  ASSERT_EQ(expected, rectsOf(p.ours)) << what << " in round " << round;
  // Bounds are compared for non-empty results only, because an emptied region still has a position
  // in its bounds that need not agree with pixman's.
  if (n > 0) {
    const pixman_box32_t *e = pixman_region32_extents(const_cast<pixman_region32_t *>(&p.ref));
    ASSERT_EQ(Rect(e->x1, e->y1, e->x2, e->y2), p.ours.getBounds()) << what << " " << round;
  }
  expectBanded(p.ours);
}

} // namespace

TEST(RegionTest, AgreesWithPixmanOnRandomUnionsIntersectionsAndSubtractions)
{
  // The fixed seed makes a failing round repeatable with the same build.
  std::mt19937 rng(20261216);
  auto coord = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto randomRect = [&]() {
    int x = coord(-40, 120), y = coord(-40, 120);
    // Sizes start at 1, so no random rectangle is empty; empty regions come from a count of 0
    // below.
    return Rect(x, y, x + coord(1, 60), y + coord(1, 60));
  };
  for (int round = 0; round < 3000; round++) {
    Pair a, b;
    int na = coord(0, 6), nb = coord(0, 6);
    for (int i = 0; i < na; i++) {
      a.addRect(randomRect());
    }
    for (int i = 0; i < nb; i++) {
      b.addRect(randomRect());
    }
    // A failed ASSERT inside a helper returns from that helper only. This wrapper also stops the
    // test, which would otherwise go on through thousands of rounds.
    ASSERT_NO_FATAL_FAILURE(expectSame(a, "build", round));
    ASSERT_NO_FATAL_FAILURE(expectSame(b, "build", round));
    switch (round % 3) {
    case 0:
      a.ours.add(&b.ours);
      pixman_region32_union(&a.ref, &a.ref, &b.ref);
      ASSERT_NO_FATAL_FAILURE(expectSame(a, "union", round));
      break;
    case 1:
      a.ours.intersect(&b.ours);
      pixman_region32_intersect(&a.ref, &a.ref, &b.ref);
      ASSERT_NO_FATAL_FAILURE(expectSame(a, "intersection", round));
      break;
    case 2:
      a.ours.subtract(&b.ours);
      pixman_region32_subtract(&a.ref, &a.ref, &b.ref);
      ASSERT_NO_FATAL_FAILURE(expectSame(a, "subtraction", round));
      break;
    }
    // The result taken further as the second operand of a fresh region.
    Pair c;
    c.addRect(randomRect());
    c.addRect(randomRect());
    // The result becomes an operand, which shows up damage in its box list that reading it back
    // might not.
    c.ours.subtract(&a.ours);
    pixman_region32_subtract(&c.ref, &c.ref, &a.ref);
    ASSERT_NO_FATAL_FAILURE(expectSame(c, "subtraction of the result", round));
  }
}

TEST(RegionTest, AgreesWithPixmanWhileGrowingPastHundredsOfBoxes)
{
  // A checkerboard keeps every box apart, so the block must grow many times.
  Pair p;
  for (int y = 0; y < 40; y++) {
    // Odd rows start one cell further right, so cells meet at corners only and neighbouring rows
    // never have equal boxes to merge: 40 rows of 30 cells give the 1200 boxes.
    for (int x = (y % 2); x < 60; x += 2) {
      p.addRect(Rect(x * 4, y * 4, x * 4 + 4, y * 4 + 4));
    }
  }
  ASSERT_NO_FATAL_FAILURE(expectSame(p, "checkerboard", 0));
  EXPECT_EQ(1200, p.ours.getCount());
  Pair q;
  q.addRect(Rect(10, 10, 200, 150));
  p.ours.subtract(&q.ours);
  pixman_region32_subtract(&p.ref, &p.ref, &q.ref);
  ASSERT_NO_FATAL_FAILURE(expectSame(p, "checkerboard minus block", 0));
  Region copy(p.ours);
  copy.translate(-3, 5);
  pixman_region32_translate(&p.ref, -3, 5);
  p.ours.set(&copy);
  ASSERT_NO_FATAL_FAILURE(expectSame(p, "moved", 0));
}
