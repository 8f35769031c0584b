// The polling driver on a private Xvfb: what other clients draw reaches its frame buffer
// exactly as the X server holds it.

#include "DriverTestSupport.h"
#include "XClient.h"

#include "platform/PrivateXServer.h"
#include "rfb/common/AutoLock.h"
#include "rfb/common/Exception.h"
#include "rfb/common/LogWriter.h"
#include "platform/XConnection.h"
#include "rfb/desktop/ChangedTiles.h"
#include "rfb/desktop/ImageMerger.h"
#include "rfb/desktop/ScreenDriverBuilders.h"
#include "rfb/desktop/Win32ScreenDriver.h"
#include "rfb/desktop/Win8ScreenDriver.h"
#include "rfb/viewer/CapturingLogger.h"
#include "rfb/viewer/XScreen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

#include <xcb/xcb.h>

namespace {

struct ScreenCase
{
  const char *name;
  const char *screen;
  std::vector<std::string> extra;
};

// The driver's frame buffer against XGetImage of the whole screen, pixel for pixel.
::testing::AssertionResult equalsServerImage(FrameBuffer *frameBuffer, XScreen &screen)
{
  const Dimension size = frameBuffer->getDimension();
  const std::vector<uint32_t> expected = screen.image(size.width, size.height);
  const int bytes = frameBuffer->getBytesPerPixel();
  int wrong = 0;
  int firstX = -1;
  int firstY = -1;
  for (int y = 0; y < size.height; y++) {
    for (int x = 0; x < size.width; x++) {
      uint32_t value = 0;
      std::memcpy(&value, frameBuffer->pixelPointer(x, y), bytes);
      const uint32_t server = expected[static_cast<size_t>(y) * size.width + x];
      if (value != server) {
        if (wrong++ == 0) {
          firstX = x;
          firstY = y;
        }
      }
    }
  }
  if (wrong == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << wrong << " pixels differ, the first at " << firstX
                                       << "," << firstY;
}

// What the update handler does with a change: the area goes from the driver's frame buffer
// into the desktop's.
void takeIntoDesktop(ScreenDriver *driver, FrameBuffer *desktop, LocalMutex *lock, const Rect &area)
{
  AutoLock al(lock);
  ASSERT_TRUE(driver->captureScreen(&area));
  desktop->copyFrom(&area, driver->screenFrameBuffer(), area.left, area.top);
}

// The area rounded out to whole 16-pixel tiles.
Rect tiles(const Rect &rect)
{
  const int t = ChangedTiles::TILE_SIZE;
  return Rect(rect.left / t * t, rect.top / t * t, (rect.right + t - 1) / t * t,
              (rect.bottom + t - 1) / t * t);
}

std::string logText(CapturingLogger *logger)
{
  std::string text;
  for (const std::wstring &line : logger->lines()) {
    text += std::string(line.begin(), line.end()) + "\n";
  }
  return text;
}

// What the update handler gives a driver.
struct HandlerSide
{
  CapturingLogger logger;
  LogWriter log{&logger};
  UpdateKeeper keeper;
  LocalMutex frameBufferLock;
  RecordingListener listener;
  FrameBuffer desktop;
};

class PollingDriverTest : public ::testing::TestWithParam<ScreenCase>, public HandlerSide
{
};

TEST_P(PollingDriverTest, OtherClientsDrawingIsFoundAndGrabbedAsTheServerHoldsIt)
{
  PrivateXServer server;
  ASSERT_EQ("", server.start(GetParam().screen, GetParam().extra));
  // Xlib connections are all opened before the detector threads start (libXau's connecting
  // is not thread-safe; only the project's own connections take turns).
  XScreen reader(server.name());
  XScreen painter(server.name());
  XClient filler(server.name());
  Win32ScreenDriver driver(&keeper, &listener, &desktop, &frameBufferLock, &log, server.name());

  const Dimension size = driver.screenSize();
  keeper.setBorderRect(size.getRect());
  {
    AutoLock al(&frameBufferLock);
    EXPECT_FALSE(driver.screenFormatChanged());
    ASSERT_TRUE(driver.captureScreen(nullptr));
    ASSERT_TRUE(desktop.clone(driver.screenFrameBuffer()));
  }
  EXPECT_TRUE(equalsServerImage(driver.screenFrameBuffer(), reader));

  KeeperDrain drain(&keeper);
  driver.startChangeDetection();
  // The poller's first pass takes in the whole screen.
  ASSERT_TRUE(listener.waitFor([&] { return drain.changedCovers(size.getRect()); }));
  drain.clear();

  const Rect painted(101, 117, 101 + 203, 117 + 151);
  const Rect filled(size.width - 61, size.height - 33, size.width, size.height);
  painter.paint(painted.left, painted.top, painted.getWidth(), painted.getHeight(), 5);
  filler.fill(filled.left, filled.top, filled.getWidth(), filled.getHeight(), 0x3366cc);

  ASSERT_TRUE(listener.waitFor([&] {
    return drain.changedCovers(painted) && drain.changedCovers(filled);
  }));
  // Nothing but the tiles under the drawing is reported.
  Region reported = drain.take().changedRegion;
  Region expected(tiles(painted));
  Region fillTiles(tiles(filled));
  expected.add(&fillTiles);
  reported.subtract(&expected);
  EXPECT_TRUE(reported.isEmpty()) << "bounds of the extra: " << reported.getBounds().left << ","
                                  << reported.getBounds().top;

  takeIntoDesktop(&driver, &desktop, &frameBufferLock, tiles(painted));
  takeIntoDesktop(&driver, &desktop, &frameBufferLock, tiles(filled));
  EXPECT_TRUE(equalsServerImage(driver.screenFrameBuffer(), reader));
  EXPECT_TRUE(equalsServerImage(&desktop, reader));

  driver.stopChangeDetection();
  EXPECT_TRUE(logger.contains(L"poller thread id = "));
  EXPECT_TRUE(logger.contains(L"Failed to load the hook library: "));
  EXPECT_TRUE(logger.contains(L"Hooks update detector has been terminated."));
}

INSTANTIATE_TEST_SUITE_P(
    Screens, PollingDriverTest,
    ::testing::Values(ScreenCase{"Depth24", "1024x768x24", {}},
                      // An odd width: rows of 16-bit images are padded to 32 bits.
                      ScreenCase{"Depth16OddWidth", "1023x768x16", {}},
                      ScreenCase{"WithoutSharedMemory", "1024x768x24", {"-extension", "MIT-SHM"}}),
    [](const ::testing::TestParamInfo<ScreenCase> &info) { return std::string(info.param.name); });

struct DamageRound
{
  const char *name;
  std::vector<Rect> rects;
  bool oneRequest;
  uint32_t colour;
};

// X reports one damage box for all the rectangles one request fills: the damage driver grabs the
// box but reports only the tiles in which pixels changed. Rectangles of separate requests whose
// rows overlap come as a banded region, cut into pieces. Either way the driver's frame buffer
// then holds what the server holds.
TEST(DamageDriverTest, ReportsOnlyTheChangedTilesAndHoldsWhatTheServerHolds)
{
  const std::vector<DamageRound> rounds = {
    {"one request, far apart", {Rect(10, 10, 40, 30), Rect(900, 700, 950, 740)}, true,
     0x00336699},
    {"separate requests, rows overlapping",
     {Rect(100, 100, 160, 200), Rect(400, 150, 460, 250), Rect(600, 120, 610, 230)}, false,
     0x00996633},
  };
  HandlerSide side;
  PrivateXServer server;
  ASSERT_EQ("", server.start("1024x768x24"));
  XScreen reader(server.name());
  XConnection drawer(server.name());
  Win8ScreenDriver driver(server.name(), &side.keeper, &side.listener, &side.frameBufferLock,
                          &side.log);
  side.keeper.setBorderRect(driver.screenSize().getRect());
  KeeperDrain drain(&side.keeper);
  driver.startChangeDetection();
  xcb_connection_t *c = drawer.get();
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, drawer.screen()->root, 0, nullptr);

  // The capture thread reports the whole screen once as it gets ready, which may come before
  // or after detection starts, and so within a round. A fill where the first round draws is
  // awaited in the driver's frame buffer first: the thread is then past that report, and what
  // it may still report of the fill lies where the first round's changes are allowed anyway.
  const uint32_t settle = 0x00102030;
  xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &settle);
  const Rect &firstArea = rounds.front().rects.front();
  const xcb_rectangle_t settleRect = {
    static_cast<int16_t>(firstArea.left), static_cast<int16_t>(firstArea.top),
    static_cast<uint16_t>(firstArea.getWidth()), static_cast<uint16_t>(firstArea.getHeight())};
  xcb_poly_fill_rectangle(c, drawer.screen()->root, gc, 1, &settleRect);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  ASSERT_TRUE(side.listener.waitFor([&] {
    AutoLock al(&side.frameBufferLock);
    return static_cast<bool>(equalsServerImage(driver.screenFrameBuffer(), reader));
  }));

  for (const DamageRound &round : rounds) {
    SCOPED_TRACE(round.name);
    drain.clear();
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &round.colour);
    std::vector<xcb_rectangle_t> rects;
    for (const Rect &r : round.rects) {
      rects.push_back({static_cast<int16_t>(r.left), static_cast<int16_t>(r.top),
                       static_cast<uint16_t>(r.getWidth()), static_cast<uint16_t>(r.getHeight())});
    }
    if (round.oneRequest) {
      xcb_poly_fill_rectangle(c, drawer.screen()->root, gc, static_cast<uint32_t>(rects.size()),
                              rects.data());
    } else {
      for (const xcb_rectangle_t &r : rects) {
        xcb_poly_fill_rectangle(c, drawer.screen()->root, gc, 1, &r);
      }
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    ASSERT_TRUE(side.listener.waitFor([&] {
      for (const Rect &r : round.rects) {
        if (!drain.changedCovers(r)) {
          return false;
        }
      }
      return true;
    }));
    const int t = ImageMerger::TILE;
    Region reported = drain.take().changedRegion;
    for (const Rect &r : round.rects) {
      const Region allowed(Rect(r.left / t * t, r.top / t * t, (r.right + t - 1) / t * t,
                                (r.bottom + t - 1) / t * t));
      reported.subtract(&allowed);
    }
    EXPECT_TRUE(reported.isEmpty()) << "bounds of the extra: " << reported.getBounds().left
                                    << "," << reported.getBounds().top << "-"
                                    << reported.getBounds().right << ","
                                    << reported.getBounds().bottom;
    AutoLock al(&side.frameBufferLock);
    EXPECT_TRUE(equalsServerImage(driver.screenFrameBuffer(), reader));
  }
}

// The screen copies go through shared memory that only this user can read and that is
// already marked for removal, so nothing is left behind and no other user can look in.
TEST(ScreenGrabberTest, SharedMemoryIsPrivateAndAlreadyRemoved)
{
  PrivateXServer server;
  ASSERT_EQ("", server.start());
  WindowsScreenGrabber grabber(server.name());
  ASSERT_TRUE(grabber.usesSharedMemory());
  ASSERT_TRUE(grabber.grab());
  std::ifstream list("/proc/sysvipc/shm");
  std::string line;
  std::getline(list, line);
  int ours = 0;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    long key;
    long id;
    unsigned int perms;
    unsigned long bytes;
    long creator;
    fields >> key >> id >> std::oct >> perms >> std::dec >> bytes >> creator;
    if (creator != ::getpid()) {
      continue;
    }
    ours++;
    EXPECT_EQ(0600u, perms & 0777u);
    EXPECT_NE(0u, perms & 01000u) << "segment " << id << " is not marked for removal";
  }
  EXPECT_EQ(1, ours);
}

// An X server without DAMAGE offers no damage capture; of the other drivers the mirror driver
// finds no device on X and the polling driver serves.
class ScreenDriverTest : public ::testing::Test, public HandlerSide
{
};

TEST_F(ScreenDriverTest, WithoutDamageTheMirrorDriverFailsAndThePollingDriverServes)
{
  PrivateXServer server;
  ASSERT_EQ("", server.start("1024x768x24", {"-extension", "DAMAGE"}));
  ::setenv("DISPLAY", server.name().c_str(), 1);

  try {
    delete createMirrorScreenDriver(&keeper, &listener, &desktop, &frameBufferLock, &log);
    FAIL() << "a mirror driver was built";
  } catch (const Exception &e) {
    EXPECT_STREQ(L"Can't find Mirage Driver!", e.getMessage());
  }
  EXPECT_TRUE(logger.contains(L"Searching for Mirage Driver ..."));

  XScreen screen(server.name());
  std::unique_ptr<ScreenDriver> driver(
      createGdiScreenDriver(&keeper, &listener, &desktop, &frameBufferLock, &log));
  screen.paint(0, 0, 640, 480, 9);
  ASSERT_TRUE(driver->captureScreen(nullptr));
  EXPECT_TRUE(equalsServerImage(driver->screenFrameBuffer(), screen));
  Region video;
  driver->videoRegion(&video);
  EXPECT_TRUE(video.isEmpty());
}

} // namespace

namespace {

// The X server goes away while the driver runs: every detector ends with its reason logged,
// grabs fail instead of waiting, and the driver stops at once.
TEST_F(ScreenDriverTest, ADeadXServerEndsTheDetectorsAndFailsTheGrabs)
{
  PrivateXServer server;
  ASSERT_EQ("", server.start());
  Win32ScreenDriver driver(&keeper, &listener, &desktop, &frameBufferLock, &log, server.name());
  keeper.setBorderRect(driver.screenSize().getRect());
  {
    AutoLock al(&frameBufferLock);
    ASSERT_TRUE(driver.captureScreen(nullptr));
    ASSERT_TRUE(desktop.clone(driver.screenFrameBuffer()));
  }
  KeeperDrain drain(&keeper);
  driver.startChangeDetection();
  // The pointer's first report: the mouse detector is connected.
  ASSERT_TRUE(listener.waitFor([&] { return drain.take().cursorPosChanged; }));
  server.stop();
  ASSERT_TRUE(listener.waitFor([&] {
    return logger.contains(L"The mouse detector has lost its X connection") &&
           // It may not have connected yet ("cannot reach") or have lost it.
           logger.contains(L"The console poller ") &&
           logger.contains(L"The mouse shape detector has failed: ") &&
           logger.contains(L"The poller has failed: ");
  })) << logText(&logger);
  bool grabbed = true;
  try {
    grabbed = driver.captureScreen(nullptr);
  } catch (const Exception &) {
    grabbed = false;
  }
  EXPECT_FALSE(grabbed);
  driver.stopChangeDetection();
}

} // namespace

namespace {

// The handler's path through a change of the screen's size: the driver reports it, its grabs
// fail until it has adopted the new size, then it grabs the new screen whole.
TEST_F(ScreenDriverTest, AScreenResizedThroughRandrIsReportedAndAdopted)
{
  PrivateXServer server;
  ASSERT_EQ("", server.start());
  XScreen reader(server.name());
  XClient client(server.name());
  Win32ScreenDriver driver(&keeper, &listener, &desktop, &frameBufferLock, &log, server.name());
  EXPECT_FALSE(driver.screenSizeChanged());

  client.resizeScreen(800, 600);
  EXPECT_TRUE(driver.screenSizeChanged());
  EXPECT_TRUE(driver.screenFormatChanged());
  EXPECT_FALSE(driver.captureScreen(nullptr));

  ASSERT_TRUE(driver.adoptScreenFormat());
  EXPECT_FALSE(driver.screenFormatChanged());
  EXPECT_EQ(Dimension(800, 600), driver.screenSize());
  EXPECT_EQ(Dimension(800, 600), driver.screenFrameBuffer()->getDimension());
  reader.paint(700, 500, 100, 100, 4);
  ASSERT_TRUE(driver.captureScreen(nullptr));
  EXPECT_TRUE(equalsServerImage(driver.screenFrameBuffer(), reader));
}

} // namespace
