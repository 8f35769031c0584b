// The image cache: slot rules, the server's probe order and replacement candidate, the
// fingerprint, and the viewer's store and copy.
#include "rfb/common/ImageCachList.h"
#include "rfb/common/ImageFingerprint.h"
#include "rfb/common/LocalMutex.h"
#include "tests/support/PixelFormats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

class ImageCacheTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    PixelFormat pf;
    Dimension dim(64, 64);
    ASSERT_TRUE(fb.setProperties(&dim, &pf));
    // A distinct value per pixel.
    for (int y = 0; y < 64; y++) {
      for (int x = 0; x < 64; x++) {
        uint32_t v = static_cast<uint32_t>(y * 64 + x) * 2654435761u;
        memcpy(fb.pixelPointer(x, y), &v, 4);
      }
    }
  }
  uint32_t pixel(const FrameBuffer &b, int x, int y)
  {
    uint32_t v;
    memcpy(&v, b.pixelPointer(x, y), 4);
    return v;
  }

  FrameBuffer fb;
  LocalMutex lock;
};

TEST_F(ImageCacheTest, ViewerStoresAndCopiesBySlot)
{
  ImageCachList cache;
  Rect source(3, 5, 13, 12);
  ASSERT_EQ(7, cache.storeFromFrameBuffer(&source, &fb, 7));
  EXPECT_EQ(1, cache.getSlotsInUse());

  Rect target(40, 40, 50, 47);
  ASSERT_TRUE(cache.copyToFrameBuffer(&target, &fb, 7, &lock));
  EXPECT_TRUE(fb.compareRegionWith(&target, &fb, source.left, source.top));

  // Another size, an empty slot, slots out of range: refused, nothing copied.
  Rect other(0, 0, 10, 8);
  EXPECT_FALSE(cache.copyToFrameBuffer(&other, &fb, 7, &lock));
  EXPECT_FALSE(cache.copyToFrameBuffer(&target, &fb, 8, &lock));
  EXPECT_FALSE(cache.copyToFrameBuffer(&target, &fb, 1024, &lock));
  EXPECT_FALSE(cache.copyToFrameBuffer(&target, &fb, -1, &lock));
  EXPECT_FALSE(cache.copyToFrameBuffer(nullptr, &fb, 7, &lock));
}

TEST_F(ImageCacheTest, SlotsOutsideTheTableAreRefused)
{
  ImageCachList cache;
  Rect r(0, 0, 4, 4);
  EXPECT_EQ(-1, cache.storeFromFrameBuffer(&r, &fb, 1024));
  EXPECT_EQ(-1, cache.storeFromFrameBuffer(&r, &fb, -1));
  EXPECT_EQ(-1, cache.storeImage(&r, &fb, ImageFingerprint::compute(&r, &fb), 1024));
  Rect outside(60, 60, 70, 70);
  EXPECT_EQ(-1, cache.storeFromFrameBuffer(&outside, &fb, 0));
  EXPECT_EQ(0, cache.getSlotsInUse());
}

TEST_F(ImageCacheTest, ReplacingASlotKeepsTheCountAndSkippedSlotsAreFreed)
{
  // The viewer fills slots in the server's order; a list whose slots 0 and 900 are used must
  // free both (run under the leak checker).
  ImageCachList cache;
  Rect r(0, 0, 4, 4);
  cache.storeFromFrameBuffer(&r, &fb, 900);
  cache.storeFromFrameBuffer(&r, &fb, 0);
  EXPECT_EQ(2, cache.getSlotsInUse());
  Rect s(1, 1, 5, 5);
  cache.storeFromFrameBuffer(&s, &fb, 900);
  EXPECT_EQ(2, cache.getSlotsInUse());
  cache.removeImage(900);
  EXPECT_EQ(1, cache.getSlotsInUse());
  EXPECT_EQ(nullptr, cache.getNode(900));
}

TEST_F(ImageCacheTest, CopyIntoAnotherPixelFormatIsRefused)
{
  ImageCachList cache;
  Rect r(0, 0, 8, 8);
  cache.storeFromFrameBuffer(&r, &fb, 0);
  FrameBuffer other;
  PixelFormat pf16 = format565();
  Dimension dim(16, 16);
  ASSERT_TRUE(other.setProperties(&dim, &pf16));
  EXPECT_FALSE(cache.copyToFrameBuffer(&r, &other, 0, &lock));
}

TEST_F(ImageCacheTest, ProbeOrderFollowsTheTriangularSteps)
{
  struct Case { int slots; int previousHit; std::vector<int> probes; int candidate; };
  const Case cases[] = {
    // Slot 4 is seen again after it aged once: score 1 makes it the candidate.
    {5, 2, {3, 4, 1, 4, 3}, 4},
    // Every slot once, every score 0: the candidate stays as the caller set it.
    {8, -1, {0, 1, 3, 6, 2, 7, 5, 4}, -5},
  };
  for (const Case &c : cases) {
    ImageCachList cache;
    for (int i = 0; i < c.slots; i++) {
      Rect r(i, 0, i + 4, 4);
      cache.storeImage(&r, &fb, ImageFingerprint::compute(&r, &fb), i);
    }
    cache.setPreviousHit(c.previousHit);
    // A rectangle that matches nothing ages every probed slot once per visit.
    Rect miss(50, 50, 53, 53);
    int candidate = -5;
    EXPECT_EQ(-1, cache.findImage(&miss, &fb, ImageFingerprint::compute(&miss, &fb), &candidate));
    std::vector<uint32_t> expectedAge(c.slots, 0);
    for (int p : c.probes) {
      expectedAge[p]++;
    }
    for (int i = 0; i < c.slots; i++) {
      EXPECT_EQ(expectedAge[i], cache.getNode(i)->getAge()) << "slot " << i;
    }
    EXPECT_EQ(c.candidate, candidate);
  }
}

TEST_F(ImageCacheTest, SearchFindsTheMatchingSlotAndNamesTheOldestAsCandidate)
{
  ImageCachList cache;
  for (int i = 0; i < 4; i++) {
    Rect r(i * 8, 0, i * 8 + 8, 8);
    cache.storeImage(&r, &fb, ImageFingerprint::compute(&r, &fb), i);
  }
  const_cast<ImageCachNode *>(cache.getNode(1))->setAge(10);
  const_cast<ImageCachNode *>(cache.getNode(1))->setHits(3);  // score 1
  const_cast<ImageCachNode *>(cache.getNode(3))->setAge(9);
  const_cast<ImageCachNode *>(cache.getNode(3))->setHits(3);  // score 0
  Rect wanted(16, 0, 24, 8);
  int candidate = -1;
  EXPECT_EQ(2, cache.findImage(&wanted, &fb, ImageFingerprint::compute(&wanted, &fb), &candidate));
  EXPECT_EQ(1, candidate);
  EXPECT_EQ(1u, cache.getNode(2)->getHits());
  EXPECT_EQ(0u, cache.getNode(2)->getAge());
  EXPECT_EQ(2, cache.getPreviousHit());
  EXPECT_EQ(1u, cache.getHitCount());
  EXPECT_EQ(1u, cache.getSearchCount());
}

TEST_F(ImageCacheTest, PreviousHitBelongsToEachList)
{
  ImageCachList first;
  ImageCachList second;
  Rect r(0, 0, 8, 8);
  first.storeImage(&r, &fb, ImageFingerprint::compute(&r, &fb), 0);
  int candidate = -1;
  EXPECT_EQ(0, first.findImage(&r, &fb, ImageFingerprint::compute(&r, &fb), &candidate));
  EXPECT_EQ(0, first.getPreviousHit());
  EXPECT_EQ(-1, second.getPreviousHit());
}

TEST_F(ImageCacheTest, CountersSaturateAndScoresDoNotOverflow)
{
  Rect r(0, 0, 4, 4);
  ImageCachNode node(&r, &fb);
  node.setAge(std::numeric_limits<uint32_t>::max());
  node.incrementAge();
  EXPECT_EQ(std::numeric_limits<uint32_t>::max(), node.getAge());
  node.setHits(std::numeric_limits<uint32_t>::max());
  node.incrementHits();
  EXPECT_EQ(std::numeric_limits<uint32_t>::max(), node.getHits());
  // A huge age with no hits is the most evictable, not a negative score.
  node.setHits(0);
  EXPECT_EQ(std::numeric_limits<int32_t>::max(), node.getEvictionScore());
  node.setHits(std::numeric_limits<uint32_t>::max());
  node.setAge(0);
  EXPECT_EQ(0, node.getEvictionScore());
  node.setAge(10);
  node.setHits(3);
  EXPECT_EQ(1, node.getEvictionScore());
  node.setAge(9);
  EXPECT_EQ(0, node.getEvictionScore());
}

TEST_F(ImageCacheTest, FingerprintSamplesAnEightByEightGrid)
{
  // A rectangle of width 4 samples columns 0, 0, 1, 1, 2, 2, 3, 3: only those pixels matter.
  PixelFormat pf;
  FrameBuffer b;
  Dimension dim(4, 8);
  ASSERT_TRUE(b.setProperties(&dim, &pf));
  b.setColor(0, 0, 0);
  Rect whole(0, 0, 4, 8);
  uint32_t white = 0x00FFFFFF;
  // Column 2 white: samples k = 4 and 5 are at least the mean.
  for (int y = 0; y < 8; y++) {
    memcpy(b.pixelPointer(2, y), &white, 4);
  }
  ImageFingerprint fp = ImageFingerprint::compute(&whole, &b);
  for (int j = 0; j < 8; j++) {
    EXPECT_EQ(0x0C, fp.hash[j]) << "row " << j;
  }
  EXPECT_EQ(4, fp.width);
  EXPECT_EQ(8, fp.height);

  // An empty rectangle samples nothing.
  Rect empty(2, 2, 2, 6);
  ImageFingerprint none = ImageFingerprint::compute(&empty, &b);
  for (uint8_t byte : none.hash) {
    EXPECT_EQ(0, byte);
  }
  EXPECT_EQ(0, none.width);
}

TEST_F(ImageCacheTest, NodesCompareFingerprintThenPixels)
{
  Rect a(0, 0, 8, 8);
  ImageCachNode node(&a, &fb, ImageFingerprint::compute(&a, &fb));
  EXPECT_TRUE(node.matches(&a, &fb));
  Rect b(8, 0, 16, 8);
  EXPECT_FALSE(node.matches(&b, &fb));
  ImageCachNode same(&a, &fb, ImageFingerprint::compute(&a, &fb));
  EXPECT_TRUE(node.isEqualTo(&same));
  // Equal fingerprints but one changed pixel: no match.
  ImageFingerprint fp = ImageFingerprint::compute(&a, &fb);
  uint32_t v = pixel(fb, 1, 1) ^ 1;
  memcpy(fb.pixelPointer(1, 1), &v, 4);
  EXPECT_FALSE(node.matches(&a, &fb, fp));
}

}
