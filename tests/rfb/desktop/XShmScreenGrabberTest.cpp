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

class Grabber : public ::testing::TestWithParam<GrabCase>
{
};

// What the grabber copies equals XGetImage of the root, with and without MIT-SHM, at depth 24
// and 16 (odd widths pad 16-bit rows).
TEST_P(Grabber, CopiesWhatXGetImageSees)
{
  const GrabCase c = GetParam();
  PrivateXServer server;
  std::vector<std::string> extra;
  if (!c.sharedMemory) {
    extra = {"-extension", "MIT-SHM"};
  }
  const std::string error = server.start(c.screen, extra);
  if (!error.empty()) {
    if (getenv("VELMAR_ALLOW_SKIP") != nullptr) {
      GTEST_SKIP() << error;
    }
    FAIL() << error;
  }
  CaptureXClient x(server.name());
  ASSERT_TRUE(x.ok());
  x.putNoise(x.root(), 0, 0, 1024, 768, 5);
  x.sync();
  int width = 0, height = 0, bpp = 0;
  const std::vector<uint8_t> expected = x.rootImage(&width, &height, &bpp);

  XConnection connection(server.name());
  XShmScreenGrabber grabber(&connection);
  EXPECT_EQ(c.sharedMemory, grabber.usesSharedMemory());
  FrameBuffer fb;
  PixelFormat pf;
  if (bpp == 2) {
    pf.bitsPerPixel = 16;
    pf.colorDepth = 16;
  }
  const Dimension size(width, height);
  ASSERT_TRUE(fb.setProperties(&size, &pf));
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
