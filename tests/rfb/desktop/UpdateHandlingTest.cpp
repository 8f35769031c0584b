#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "FakeScreenDriver.h"
#include "rfb/common/LogWriter.h"
#include "rfb/desktop/GrabOptimizator.h"
#include "rfb/desktop/LocalActivityGate.h"
#include "rfb/desktop/UpdateHandlerImpl.h"
#include "rfb/desktop/UpdateRegionFilter.h"
#include "rfb/common/Exception.h"
#include "rfb/viewer/CapturingLogger.h"

namespace {

class CountingListener : public UpdateListener
{
public:
  void onScreenChanged() override { count++; }
  std::atomic<int> count{0};
};

std::vector<Rect> rectsOf(const Region &region)
{
  std::vector<Rect> rects;
  region.getRectVector(&rects);
  return rects;
}

void drawPixel(FrameBuffer *fb, int x, int y, uint32_t colour)
{
  const Rect r(x, y, x + 1, y + 1);
  fb->fillRect(&r, colour);
}

// The handler over a fake 640x480 driver, waits recorded instead of slept.
class HandlerFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    driver = new FakeScreenDriver(640, 480);
    factory.reset(new FakeDriverFactory(driver));
    handler.reset(new UpdateHandlerImpl(&listener, factory.get(), &log,
                                        [this](unsigned int ms) { waits.push_back(ms); }));
  }

  UpdateContainer extract()
  {
    UpdateContainer out;
    handler->extract(&out);
    return out;
  }

  CapturingLogger logger;
  LogWriter log{&logger};
  CountingListener listener;
  FakeScreenDriver *driver = nullptr;
  std::unique_ptr<FakeDriverFactory> factory;
  std::unique_ptr<UpdateHandlerImpl> handler;
  std::vector<unsigned int> waits;
};

TEST_F(HandlerFixture, FirstExtractCarriesWholeScreenThenOnlyRealChanges)
{
  EXPECT_TRUE(driver->started);
  EXPECT_GE(listener.count.load(), 1);
  UpdateContainer first = extract();
  EXPECT_EQ(std::vector<Rect>{Rect(0, 0, 640, 480)}, rectsOf(first.changedRegion));

  // A change reported over an area of which one pixel really changed.
  drawPixel(&driver->screen, 100, 50, 0xFFFFFF);
  handler->onScreenChanged();
  UpdateContainer none = extract();
  EXPECT_TRUE(none.changedRegion.isEmpty()) << "nothing was reported";
}

struct FilterCase
{
  const char *name;
  Rect reported;
  std::vector<Rect> drawn;
  std::vector<Rect> expected;
};

// The filter keeps exactly the pixels that differ inside what was reported, in small and large
// areas (tiles and bands), and brings the desktop frame buffer up to date.
TEST(RegionFilter, KeepsOnlyDifferingPixels)
{
  const std::vector<FilterCase> cases = {
    {"nothing differs", Rect(0, 0, 300, 200), {}, {}},
    {"one pixel, small area", Rect(0, 0, 20, 20), {Rect(5, 7, 6, 8)}, {Rect(5, 7, 6, 8)}},
    {"two far pixels, large area",
     Rect(0, 0, 300, 200),
     {Rect(10, 10, 11, 11), Rect(250, 150, 251, 151)},
     {Rect(10, 10, 11, 11), Rect(250, 150, 251, 151)}},
    {"bottom row of a large area", Rect(0, 0, 300, 200), {Rect(40, 199, 140, 200)},
     {Rect(40, 199, 140, 200)}},
    {"outside what was reported", Rect(0, 0, 100, 100), {Rect(200, 200, 210, 210)}, {}},
    {"block across tiles", Rect(0, 0, 640, 480), {Rect(30, 40, 100, 90)},
     {Rect(30, 40, 100, 90)}},
    {"both ends of rows of an odd width", Rect(0, 0, 301, 200),
     {Rect(0, 5, 1, 6), Rect(300, 9, 301, 10), Rect(293, 150, 294, 151)},
     {Rect(0, 5, 1, 6), Rect(300, 9, 301, 10), Rect(293, 150, 294, 151)}},
  };
  for (const FilterCase &c : cases) {
    SCOPED_TRACE(c.name);
    FakeScreenDriver driver(640, 480);
    FrameBuffer desktop;
    desktop.clone(&driver.screen);
    for (const Rect &r : c.drawn) {
      driver.screen.fillRect(&r, 0x00ABCDEF);
    }
    LocalMutex lock;
    CapturingLogger logger;
    LogWriter log(&logger);
    UpdateRegionFilter filter(&driver, &desktop, &lock, &log);
    UpdateContainer container;
    container.changedRegion.addRect(&c.reported);
    filter.filter(&container);
    Region expected;
    for (const Rect &r : c.expected) {
      expected.addRect(&r);
    }
    EXPECT_TRUE(container.changedRegion.equals(&expected));
    EXPECT_TRUE(desktop.compareRegionWith(&c.reported, &driver.screen, c.reported.left,
                                          c.reported.top));
  }
}

// A failed grab leaves the container as it was.
TEST(RegionFilter, FailedGrabLeavesContainerAlone)
{
  FakeScreenDriver driver(64, 64);
  driver.failCaptures = true;
  FrameBuffer desktop;
  desktop.clone(&driver.screen);
  LocalMutex lock;
  CapturingLogger logger;
  LogWriter log(&logger);
  UpdateRegionFilter filter(&driver, &desktop, &lock, &log);
  UpdateContainer container;
  const Rect reported(0, 0, 10, 10);
  container.changedRegion.addRect(&reported);
  filter.filter(&container);
  EXPECT_EQ(std::vector<Rect>{reported}, rectsOf(container.changedRegion));
}

// A window move: the copy goes out, the desktop frame buffer already shows it, and the moved
// area is not sent again as changed.
TEST_F(HandlerFixture, MoveGoesOutAsCopyOnly)
{
  extract();
  const Rect window(100, 100, 200, 160);
  driver->screen.fillRect(&window, 0x00112233);
  const Region windowArea(window);
  handler->setFullUpdateRequested(&windowArea);
  extract();
  // The window moves right by 50: the screen shows it there, the old place is black again.
  const Rect moved(150, 100, 250, 160);
  driver->screen.fillRect(&window, 0);
  driver->screen.fillRect(&moved, 0x00112233);
  driver->moveDestination = moved;
  driver->moveSource = Point(100, 100);
  Region damaged(window);
  damaged.addRect(&moved);
  handler->setFullUpdateRequested(&damaged);
  UpdateContainer out = extract();
  EXPECT_EQ(std::vector<Rect>{moved}, rectsOf(out.copiedRegion));
  EXPECT_EQ(Point(100, 100), out.copySrc);
  EXPECT_EQ(std::vector<Rect>{Rect(100, 100, 150, 160)}, rectsOf(out.changedRegion));
  const Rect all(0, 0, 640, 480);
  EXPECT_TRUE(handler->frameBuffer()->compareRegionWith(&all, &driver->screen, 0, 0));
}

// A new resolution: the container says so and carries nothing else; the next carries the whole
// new screen.
TEST_F(HandlerFixture, ResolutionChangeRebuildsAndResendsWholeScreen)
{
  extract();
  driver->resizeScreen(320, 240);
  UpdateContainer changed = extract();
  EXPECT_TRUE(changed.screenSizeChanged);
  EXPECT_TRUE(changed.changedRegion.isEmpty());
  EXPECT_TRUE(changed.copiedRegion.isEmpty());
  EXPECT_EQ(Dimension(320, 240), handler->frameBuffer()->getDimension());
  UpdateContainer next = extract();
  EXPECT_EQ(std::vector<Rect>{Rect(0, 0, 320, 240)}, rectsOf(next.changedRegion));
  EXPECT_FALSE(next.screenSizeChanged);
}

// A new pixel format at the same size rebuilds the frame buffer without a size change.
TEST_F(HandlerFixture, FormatChangeWithSameSizeIsNoSizeChange)
{
  extract();
  PixelFormat sixteen;
  sixteen.bitsPerPixel = 16;
  sixteen.colorDepth = 16;
  sixteen.redMax = 31;
  sixteen.greenMax = 63;
  sixteen.blueMax = 31;
  sixteen.redShift = 11;
  sixteen.greenShift = 5;
  sixteen.blueShift = 0;
  driver->resizeScreen(640, 480, sixteen);
  UpdateContainer out = extract();
  EXPECT_FALSE(out.screenSizeChanged);
  EXPECT_EQ(sixteen, handler->frameBuffer()->getPixelFormat());
}

// When the new screen cannot be adopted, three attempts with two waits of 1000 ms, then an
// exception.
TEST_F(HandlerFixture, AdoptFailingThreeTimesThrows)
{
  extract();
  driver->resizeScreen(320, 240);
  driver->failAdopts = true;
  try {
    extract();
    FAIL() << "no exception";
  } catch (const Exception &e) {
    EXPECT_STREQ("Unable set new screen properties at all tries", e.what());
  }
  EXPECT_EQ(3, driver->adoptCalls);
  EXPECT_EQ((std::vector<unsigned int>{1000, 1000}), waits);
}

// A view port reaching past the screen: false, and the client's frame buffer takes the size of
// the visible part.
TEST_F(HandlerFixture, ViewPortPastScreenReshapesClientBuffer)
{
  extract();
  FrameBuffer client;
  const Rect viewPort(600, 400, 700, 500);
  const Region region(Rect(0, 0, 100, 100));
  EXPECT_FALSE(handler->copyIntoClientFrameBuffer(&client, &region, &viewPort));
  EXPECT_EQ(Dimension(40, 80), client.getDimension());
  const Rect inside(600, 400, 640, 480);
  EXPECT_TRUE(handler->copyIntoClientFrameBuffer(&client, &region, &inside));
}

// The grab strategy. Captures cost 1 us per 100 pixels plus 200 us each, on a clock that only
// the captures advance.
class OptimizerFixture : public ::testing::Test
{
protected:
  OptimizerFixture() : driver(1000, 1000), optimizer(&log, [this] { return now; })
  {
    driver.onCapture = [this](const Rect &r) { now += static_cast<uint64_t>(r.area()) / 100 + 200; };
  }
  void grab(const std::vector<Rect> &rects)
  {
    Region region;
    for (const Rect &r : rects) {
      region.addRect(&r);
    }
    driver.captures.clear();
    optimizer.grab(&region, &driver);
  }
  // n scattered 8x8 squares.
  static std::vector<Rect> scattered(int n)
  {
    std::vector<Rect> rects;
    for (int i = 0; i < n; i++) {
      rects.push_back(Rect(i * 90, i * 90, i * 90 + 8, i * 90 + 8));
    }
    return rects;
  }

  CapturingLogger logger;
  LogWriter log{&logger};
  uint64_t now = 1000000;
  FakeScreenDriver driver;
  GrabOptimizator optimizer;
};

TEST_F(OptimizerFixture, LearnsThenChoosesCheaperWay)
{
  struct Step
  {
    const char *name;
    std::vector<Rect> rects;
    size_t expectedCaptures;
  };
  const std::vector<Step> steps = {
    // Not ready: a large bounding rectangle is grabbed whole to learn the whole-screen time.
    {"large spread, learning", {Rect(0, 0, 10, 10), Rect(900, 900, 1000, 1000)}, 1},
    {"large spread, learning", {Rect(0, 0, 10, 10), Rect(900, 900, 1000, 1000)}, 1},
    {"large spread, learning", {Rect(0, 0, 10, 10), Rect(900, 900, 1000, 1000)}, 1},
    // Many fragments teach the cost of one fragment.
    {"many fragments", scattered(11), 11},
    {"many fragments", scattered(11), 11},
    {"many fragments", scattered(11), 11},
    // Ready: scattered small squares are cheaper one by one ...
    {"scattered, ready", scattered(11), 11},
    // ... and many fragments packed together cheaper as their bounds.
    {"packed, ready",
     {Rect(0, 0, 9, 9), Rect(10, 0, 19, 9), Rect(20, 0, 29, 9), Rect(0, 10, 9, 19),
      Rect(10, 10, 19, 19), Rect(20, 10, 29, 19)},
     1},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    grab(s.rects);
    EXPECT_EQ(s.expectedCaptures, driver.captures.size());
  }
  EXPECT_EQ(3u, optimizer.wholeSampleCount());
  // The ready grab of eleven fragments taught once more.
  EXPECT_EQ(4u, optimizer.fragmentSampleCount());
  // Whole screen: 1000000 / 100 + 200 us; one fragment: the fixed 200 us.
  EXPECT_NEAR(10000, optimizer.wholeTimeAverage(), 3000);
  EXPECT_NEAR(200, optimizer.fragmentCostAverage(), 50);
}

// A new screen size empties the samples and their sums: averages come from the new samples
// only.
TEST_F(OptimizerFixture, NewScreenSizeForgetsOldSums)
{
  for (int i = 0; i < 3; i++) {
    grab({Rect(0, 0, 1000, 1000)});
  }
  const double before = optimizer.wholeTimeAverage();
  driver.resizeScreen(500, 500);
  driver.adoptScreenFormat();
  grab({Rect(0, 0, 500, 500)});
  EXPECT_EQ(1u, optimizer.wholeSampleCount());
  EXPECT_DOUBLE_EQ(250000.0 / 100 + 200, optimizer.wholeTimeAverage());
  EXPECT_NE(before, optimizer.wholeTimeAverage());
}

// A pointer position is never torn: readers see x and y of the same event while writers race.
TEST(LocalActivityGate, PointerPositionsAreNeverTorn)
{
  LocalActivityGate::reset();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (uint16_t i = 0; !stop.load(); i++) {
      LocalActivityGate::recordRemotePointer(i, i);
    }
  });
  bool torn = false;
  for (int i = 0; i < 200000 && !torn; i++) {
    const Point p = LocalActivityGate::lastRemotePointer();
    torn = p.x != p.y;
  }
  stop.store(true);
  writer.join();
  EXPECT_FALSE(torn);

  LocalActivityGate::reset();
  for (int i = 1; i <= 5; i++) {
    LocalActivityGate::recordRemotePointer(static_cast<uint16_t>(i * 10), static_cast<uint16_t>(i));
  }
  EXPECT_FALSE(LocalActivityGate::isInRemotePointerRing(Point(10, 1))) << "pushed out of the ring";
  EXPECT_TRUE(LocalActivityGate::isInRemotePointerRing(Point(20, 2)));
  EXPECT_TRUE(LocalActivityGate::isInRemotePointerRing(Point(50, 5)));
  EXPECT_FALSE(LocalActivityGate::isInRemotePointerRing(Point(2, 20)));
  EXPECT_EQ(Point(50, 5), LocalActivityGate::lastRemotePointer());
  LocalActivityGate::reset();
}

} // namespace
