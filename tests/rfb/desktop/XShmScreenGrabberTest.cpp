#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>

#include "CaptureXClient.h"
#include "platform/PrivateXServer.h"
#include "platform/XConnection.h"
#include "rfb/desktop/XShmScreenGrabber.h"

namespace {

struct GrabCase
{
  const char *screen;
  bool sharedMemory;
};

// A private X server of the case's screen covered with noise, what XGetImage sees of its root,
// and a frame buffer of its size and format.
class Grabber : public ::testing::TestWithParam<GrabCase>
{
protected:
  // An empty text, or why the X server did not start.
  std::string startScreen(unsigned int seed)
  {
    const GrabCase c = GetParam();
    std::vector<std::string> extra;
    if (!c.sharedMemory) {
      extra = {"-extension", "MIT-SHM"};
    }
    const std::string error = server.start(c.screen, extra);
    if (!error.empty()) {
      return error;
    }
    CaptureXClient x(server.name());
    if (!x.ok()) {
      return "no connection to the X server";
    }
    x.putNoise(x.root(), 0, 0, 1024, 768, seed);
    x.sync();
    expected = x.rootImage(&width, &height, &bpp);
    PixelFormat pf;
    if (bpp == 2) {
      pf.bitsPerPixel = 16;
      pf.colorDepth = 16;
    }
    const Dimension size(width, height);
    return fb.setProperties(&size, &pf) ? "" : "no frame buffer";
  }

  PrivateXServer server;
  std::vector<uint8_t> expected;
  int width = 0;
  int height = 0;
  int bpp = 0;
  FrameBuffer fb;
};

#define START_SCREEN(seed)                                                                     \
  do {                                                                                         \
    const std::string error = startScreen(seed);                                               \
    if (!error.empty()) {                                                                      \
      if (getenv("VELMAR_ALLOW_SKIP") != nullptr) {                                            \
        GTEST_SKIP() << error;                                                                 \
      }                                                                                        \
      FAIL() << error;                                                                         \
    }                                                                                          \
  } while (0)

// What the grabber copies equals XGetImage of the root, with and without MIT-SHM, at depth 24
// and 16 (odd widths pad 16-bit rows).
TEST_P(Grabber, CopiesWhatXGetImageSees)
{
  START_SCREEN(5);
  XConnection connection(server.name());
  XShmScreenGrabber grabber(&connection);
  EXPECT_EQ(GetParam().sharedMemory, grabber.usesSharedMemory());
  memset(fb.getBuffer(), 0, fb.getBufferSize());
  ASSERT_TRUE(grabber.grab(Rect(0, 0, width, height), &fb));
  EXPECT_EQ(0, memcmp(expected.data(), fb.getBuffer(), expected.size()));

  // A part with an odd width lands at its place and nowhere else.
  memset(fb.getBuffer(), 0, fb.getBufferSize());
  ASSERT_TRUE(grabber.grab(Rect(101, 33, 358, 90), &fb));
  for (int y = 0; y < height; y += 7) {
    for (int px = 0; px < width; px += 3) {
      const bool inside = px >= 101 && px < 358 && y >= 33 && y < 90;
      const uint8_t *got = static_cast<const uint8_t *>(fb.pixelPointer(px, y));
      const uint8_t *want = &expected[(static_cast<size_t>(y) * width + px) * bpp];
      for (int b = 0; b < bpp; b++) {
        ASSERT_EQ(inside ? want[b] : 0, got[b]) << px << "," << y;
      }
    }
  }
}

// Many areas asked for at once each reach the sink with their own pixels, in their order, cut
// to the screen (an area outside it not at all); so do areas whose images together outgrow the
// shared-memory segment (the whole screen twice, and with 16 bits one-pixel columns padded to
// twice their size), which go out in several batches.
TEST_P(Grabber, AreasAskedForTogetherArriveWhole)
{
  START_SCREEN(9);
  XConnection connection(server.name());
  XShmScreenGrabber grabber(&connection);
  std::vector<Rect> scattered;
  for (int i = 0; i < 40; i++) {
    const int left = (i * 397) % 990;
    const int top = (i * 211) % 740;
    scattered.push_back(Rect(left, top, left + 1 + i % 33, top + 1 + i % 27));
  }
  scattered.push_back(Rect(1000, 700, 1100, 800));  // reaches past the corner
  scattered.push_back(Rect(2000, 0, 2100, 10));     // outside
  std::vector<Rect> columns;
  for (int left = 0; left < width; left++) {
    columns.push_back(Rect(left, 0, left + 1, height));
  }
  const Rect whole(0, 0, width, height);
  const std::vector<std::vector<Rect>> calls = {
    scattered, {whole, Rect(10, 10, 20, 20), whole}, columns};
  for (const std::vector<Rect> &areas : calls) {
    std::vector<Rect> wanted;
    for (const Rect &r : areas) {
      if (!r.intersection(&whole).isEmpty()) {
        wanted.push_back(r.intersection(&whole));
      }
    }
    std::vector<Rect> arrived;
    int wrong = 0;
    ASSERT_TRUE(grabber.grab(areas, fb, [&](const Rect &area, const uint8_t *pixels, size_t stride) {
      arrived.push_back(area);
      for (int y = area.top; y < area.bottom; y++) {
        const uint8_t *want = &expected[(static_cast<size_t>(y) * width + area.left) * bpp];
        wrong += memcmp(pixels + stride * (y - area.top), want,
                        static_cast<size_t>(area.getWidth()) * bpp) != 0;
      }
    }));
    EXPECT_EQ(wanted, arrived) << areas.size() << " areas";
    EXPECT_EQ(0, wrong) << areas.size() << " areas";
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, Grabber,
                         ::testing::Values(GrabCase{"1024x768x24", true},
                                           GrabCase{"1024x768x24", false},
                                           GrabCase{"1024x768x16", true}));

// No shared-memory segment of the grabber stays in the system, not even while it is in use.
TEST(GrabberSegments, NoSegmentOutlivesItsAttachment)
{
  PrivateXServer server;
  const std::string error = server.start();
  if (!error.empty()) {
    if (getenv("VELMAR_ALLOW_SKIP") != nullptr) {
      GTEST_SKIP() << error;
    }
    FAIL() << error;
  }
  XConnection connection(server.name());
  XShmScreenGrabber grabber(&connection);
  ASSERT_TRUE(grabber.usesSharedMemory());
  FrameBuffer fb;
  PixelFormat pf;
  const Dimension size(1024, 768);
  ASSERT_TRUE(fb.setProperties(&size, &pf));
  ASSERT_TRUE(grabber.grab(Rect(0, 0, 64, 64), &fb));
  // Every segment of ours is either marked for removal or not there at all.
  shmid_ds info;
  const int highest = shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds *>(&info));
  for (int i = 0; i <= highest; i++) {
    shmid_ds ds;
    const int id = shmctl(i, SHM_STAT, &ds);
    if (id < 0 || ds.shm_perm.cuid != getuid() || ds.shm_cpid != getpid()) {
      continue;
    }
    EXPECT_TRUE(ds.shm_perm.mode & SHM_DEST) << "segment " << id << " is not marked for removal";
    EXPECT_EQ(0600u, ds.shm_perm.mode & 0777u);
  }
}

} // namespace
