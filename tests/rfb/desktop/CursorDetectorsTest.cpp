// The cursor detectors on a private Xvfb: the cursor image through XFixes, and the pointer
// moves of the local user (its own mouse device) against those made for viewers.

#include "DriverTestSupport.h"
#include "XClient.h"

#include "platform/PrivateXServer.h"
#include "rfb/common/LogWriter.h"
#include "rfb/desktop/CursorPositionDetector.h"
#include "rfb/desktop/CursorShapeDetector.h"
#include "rfb/desktop/LocalActivityGate.h"
#include "rfb/desktop/PrivilegedWindowNotice.h"
#include "rfb/desktop/WindowsCursorShapeGrabber.h"
#include "rfb/viewer/CapturingLogger.h"
#include "support/PixelFormats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cstring>
#include <memory>

namespace {

const unsigned int XC_watch = 150;

PixelFormat bigEndian32()
{
  PixelFormat format;
  format.bigEndianFlag = 1;
  return format;
}

bool maskBit(const CursorShape &shape, int x, int y)
{
  const int row = (shape.getDimension().width + 7) / 8;
  return (shape.getMask()[y * row + x / 8] & (0x80 >> (x % 8))) != 0;
}

TEST(CursorImageTest, PremultipliedArgbBecomesPlainColourAndAHalfAlphaMask)
{
  const struct
  {
    const char *name;
    uint32_t argb;
    PixelFormat format;
    uint32_t pixel;
    bool visible;
  } cases[] = {
      {"opaque white", 0xffffffffu, PixelFormat(), 0x00ffffffu, true},
      {"transparent", 0x00000000u, PixelFormat(), 0, false},
      {"alpha 128, half red", 0x80800000u, PixelFormat(), 0x00ff0000u, true},
      {"alpha 127, full red", 0x7f7f0000u, PixelFormat(), 0x00ff0000u, false},
      {"alpha 64, quarter green", 0x40002000u, PixelFormat(), 0x00008000u, false},
      {"opaque blue at 5-6-5", 0xff0000ffu, format565(), 0x001fu, true},
      {"opaque grey at 5-6-5", 0xff808080u, format565(), (16u << 11) | (32u << 5) | 16u, true},
      {"opaque red, big-endian", 0xffff0000u, bigEndian32(), 0x0000ff00u, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A 9-pixel wide image: mask rows take two bytes; the pixel under test is the last one.
    uint32_t image[9 * 2] = {};
    image[9 + 8] = c.argb;
    CursorShape shape;
    ASSERT_TRUE(WindowsCursorShapeGrabber::convertImage(9, 2, 4, 1, image, &c.format, &shape));
    EXPECT_EQ(Dimension(9, 2), shape.getDimension());
    EXPECT_EQ(Point(4, 1), shape.getHotSpot());
    EXPECT_EQ(4u, shape.getMaskSize());
    uint32_t pixel = 0;
    std::memcpy(&pixel, shape.getPixels()->pixelPointer(8, 1), c.format.bitsPerPixel / 8);
    EXPECT_EQ(c.pixel, pixel);
    EXPECT_EQ(c.visible, maskBit(shape, 8, 1));
    EXPECT_FALSE(maskBit(shape, 7, 1));
  }
  CursorShape shape;
  PixelFormat format;
  uint32_t none = 0;
  EXPECT_FALSE(WindowsCursorShapeGrabber::convertImage(0, 1, 0, 0, &none, &format, &shape));
  EXPECT_FALSE(WindowsCursorShapeGrabber::convertImage(CursorShape::MAX_CURSOR_SIDE + 1, 1, 0, 0,
                                                       &none, &format, &shape));
}

// A cursor of soft edges, as cursor themes draw them: every alpha from 0 to 255 with colour
// components that X keeps multiplied by their alpha.
std::vector<uint32_t> softCursor(int width, int height)
{
  std::vector<uint32_t> argb;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const uint32_t alpha = static_cast<uint32_t>((y * width + x) * 255 / (width * height - 1));
      const uint32_t rgb[3] = {static_cast<uint32_t>(x * 8), static_cast<uint32_t>(y * 8), 200};
      uint32_t pixel = alpha << 24;
      for (int i = 0; i < 3; i++) {
        pixel |= (rgb[i] * alpha / 255) << (16 - 8 * i);
      }
      argb.push_back(pixel);
    }
  }
  return argb;
}

TEST(CursorShapeTest, AWindowWithAnotherCursorGivesItsXFixesImage)
{
  PrivateXServer server;
  ASSERT_EQ("", server.start());
  LogWriter log(nullptr);
  UpdateKeeper keeper(Rect(0, 0, 1024, 768));
  LocalMutex frameBufferLock;
  RecordingListener listener;
  WindowsCursorShapeGrabber grabber(server.name());
  CursorShapeDetector detector(&keeper, &listener, &grabber, &frameBufferLock, &log);
  KeeperDrain drain(&keeper);
  PixelFormat format;
  ASSERT_TRUE(grabber.grab(&format));
  XClient client(server.name());
  detector.resume();

  const int width = 24;
  const int height = 20;
  const std::vector<uint32_t> drawnImage = softCursor(width, height);
  client.createWindowWithArgbCursor(0, 0, 1024, 768, drawnImage, width, height, 5, 7);
  client.fakeMotion(500, 300);
  ASSERT_TRUE(listener.waitFor([&] { return drain.take().cursorShapeChanged; }));
  detector.terminate();
  detector.wait();

  ASSERT_TRUE(grabber.grab(&format));
  const XClient::CursorImage expected = client.cursorImage();
  ASSERT_EQ(width, expected.width);
  const CursorShape *shape = grabber.getCursorShape();
  ASSERT_EQ(Dimension(width, height), shape->getDimension());
  EXPECT_EQ(Point(5, 7), shape->getHotSpot());
  int visible = 0;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const uint32_t argb = expected.pixels[y * width + x];
      const uint32_t alpha = argb >> 24;
      ASSERT_EQ(alpha >= 128, maskBit(*shape, x, y)) << x << "," << y;
      if (alpha < 128) {
        continue;
      }
      visible++;
      // Colours divided back by alpha come within one step of what was drawn.
      const uint32_t got = *static_cast<const uint32_t *>(shape->getPixels()->pixelPointer(x, y));
      const int drawn[3] = {x * 8, y * 8, 200};
      for (int i = 0; i < 3; i++) {
        const int component = static_cast<int>((got >> (16 - 8 * i)) & 0xff);
        EXPECT_NEAR(drawn[i], component, 2) << x << "," << y << " component " << i;
      }
    }
  }
  EXPECT_EQ(std::count_if(drawnImage.begin(), drawnImage.end(),
                          [](uint32_t argb) { return (argb >> 24) >= 128; }),
            visible);

  // Another client's window with the theme's or the server's own cursor changes it again.
  drain.clear();
  client.createWindowWithCursor(0, 0, 1024, 768, XC_watch);
  EXPECT_TRUE(listener.waitFor([&] { return grabber.isCursorShapeChanged(); }));
}

class CursorPositionTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    LocalActivityGate::reset();
    PrivilegedWindowNotice::takePending();
    ASSERT_EQ("", server.start());
    keeper.setBorderRect(Rect(0, 0, 1024, 768));
    client.reset(new XClient(server.name()));
    detector.reset(new CursorPositionDetector(&keeper, &listener, &log, server.name(),
                                              [this] { return now.load(); }));
  }
  void TearDown() override
  {
    detector.reset();
    LocalActivityGate::reset();
  }

  // Starts the detector; where the pointer stood then is no move of the user's.
  void start()
  {
    int x;
    int y;
    client->pointer(&x, &y);
    detector->resume();
    ASSERT_TRUE(cursorReported(x, y));
    EXPECT_FALSE(LocalActivityGate::localActivity());
  }

  // The detector's next passes: it zeroes the count on every pass while the gate is set.
  bool twoPassesWithGateSet()
  {
    for (int pass = 0; pass < 2; pass++) {
      LocalActivityGate::setStillRemoteMoveCount(7);
      if (!listener.waitFor([] { return LocalActivityGate::stillRemoteMoveCount() == 0; })) {
        return false;
      }
    }
    return true;
  }

  bool cursorReported(int x, int y)
  {
    return listener.waitFor([&] {
      const UpdateContainer &all = drain.take();
      return all.cursorPosChanged && all.cursorPos == Point(x, y);
    });
  }

  PrivateXServer server;
  UpdateKeeper keeper;
  KeeperDrain drain{&keeper};
  RecordingListener listener;
  std::atomic<uint64_t> now{100000};
  CapturingLogger logger;
  LogWriter log{&logger};
  std::unique_ptr<XClient> client;
  std::unique_ptr<CursorPositionDetector> detector;
};

TEST_F(CursorPositionTest, TheLocalMouseSetsTheGateAndViewerMovesDoNot)
{
  start();

  // A viewer's move: the desktop notes the position, then XTest puts the pointer there.
  LocalActivityGate::recordRemotePointer(300, 200);
  client->fakeMotion(300, 200);
  ASSERT_TRUE(cursorReported(300, 200));
  EXPECT_EQ(Point(300, 200), detector->getCursorPosition());
  EXPECT_FALSE(LocalActivityGate::localActivity());

  // The user's own mouse.
  ASSERT_TRUE(client->deviceMotion("Xvfb mouse", 600, 450));
  int x;
  int y;
  client->pointer(&x, &y);
  ASSERT_NE(Point(300, 200), Point(x, y));
  ASSERT_TRUE(cursorReported(x, y));
  EXPECT_TRUE(LocalActivityGate::localActivity());
  EXPECT_TRUE(LocalActivityGate::isRemoteInputBlocked());

  // The gate holds for 2000 ms after the last local move, and not a millisecond longer.
  now += CursorPositionDetector::LOCAL_ACTIVITY_MS;
  ASSERT_TRUE(twoPassesWithGateSet());
  EXPECT_TRUE(LocalActivityGate::localActivity());
  now += 1;
  ASSERT_TRUE(listener.waitFor([] { return !LocalActivityGate::localActivity(); }));

  // Viewer moves recorded in the ring never set it again, even several in a row.
  for (int i = 0; i < 6; i++) {
    LocalActivityGate::recordRemotePointer(100 + i, 100);
    client->fakeMotion(100 + i, 100);
    ASSERT_TRUE(cursorReported(100 + i, 100));
  }
  EXPECT_FALSE(LocalActivityGate::localActivity());
  detector->terminate();
  detector->wait();
  EXPECT_TRUE(logger.contains(L"mouse detector thread id = "));
}

TEST_F(CursorPositionTest, ThreeViewerMovesThatLeaveThePointerStillQueueOneNotice)
{
  std::atomic<int> heard(0);
  PrivilegedWindowNotice::setListener([&heard] { heard++; });
  start();

  // The pointer does not follow (a window of higher rights has the input).
  LocalActivityGate::recordRemotePointer(10, 10);
  ASSERT_TRUE(listener.waitFor([] { return LocalActivityGate::stillRemoteMoveCount() == 1; }));
  // The same position again does not count.
  LocalActivityGate::recordRemotePointer(10, 10);
  LocalActivityGate::recordRemotePointer(11, 11);
  ASSERT_TRUE(listener.waitFor([] { return LocalActivityGate::stillRemoteMoveCount() == 2; }));
  EXPECT_EQ(0, PrivilegedWindowNotice::takePending());
  LocalActivityGate::recordRemotePointer(12, 12);
  ASSERT_TRUE(listener.waitFor([&] { return heard.load() == 1; }));
  EXPECT_EQ(1, PrivilegedWindowNotice::takePending());
  EXPECT_EQ(0, LocalActivityGate::stillRemoteMoveCount());

  // Nobody has answered the notice, and the detector stops at once all the same.
  detector->terminate();
  EXPECT_TRUE(detector->wait());
  PrivilegedWindowNotice::setListener(nullptr);
  EXPECT_EQ(1, heard.load());
}

// Each position is one atomic word: a reader never sees the x of one event with the y of
// another.
TEST(LocalActivityGateTest, RemotePointsAreNeverTorn)
{
  LocalActivityGate::reset();
  std::atomic<bool> done(false);
  std::thread writer([&done] {
    for (int i = 0; i < 200000; i++) {
      LocalActivityGate::recordRemotePointer(i & 0xffff, i & 0xffff);
    }
    done = true;
  });
  int torn = 0;
  while (!done) {
    const Point p = LocalActivityGate::lastRemotePointer();
    if (p.x != p.y) {
      torn++;
    }
  }
  writer.join();
  EXPECT_EQ(0, torn);
  EXPECT_TRUE(LocalActivityGate::isInRemotePointerRing(Point(199999 & 0xffff, 199999 & 0xffff)));
  EXPECT_TRUE(LocalActivityGate::isInRemotePointerRing(Point(199996 & 0xffff, 199996 & 0xffff)));
  EXPECT_FALSE(LocalActivityGate::isInRemotePointerRing(Point(199995 & 0xffff, 199995 & 0xffff)));
  EXPECT_FALSE(LocalActivityGate::isInRemotePointerRing(Point(-1, 5)));
  LocalActivityGate::reset();
}

} // namespace
