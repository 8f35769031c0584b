// The console poller's window and the hook detector without its library.

#include "DriverTestSupport.h"
#include "XClient.h"

#include "platform/PrivateXServer.h"
#include "platform/XConnection.h"
#include "rfb/common/AutoLock.h"
#include "rfb/common/LogWriter.h"
#include "rfb/desktop/ConsolePoller.h"
#include "rfb/desktop/HookUpdateTimer.h"
#include "rfb/desktop/HooksUpdateDetector.h"
#include "rfb/desktop/WindowsScreenGrabber.h"
#include "rfb/viewer/CapturingLogger.h"
#include "rfb/viewer/XScreen.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ConsolePollerTest, TheFocusedWindowIsTheTopLevelThatHoldsTheFocus)
{
  PrivateXServer server;
  ASSERT_EQ("", server.start());
  XClient client(server.name());
  XConnection connection(server.name());
  EXPECT_TRUE(ConsolePoller::focusedWindowRect(&connection).isEmpty());

  const unsigned long topLevel = client.createWindow(200, 150, 300, 120);
  const unsigned long inner = client.createWindow(10, 10, 50, 40, topLevel);
  client.focus(inner);
  EXPECT_EQ(Rect(200, 150, 500, 270), ConsolePoller::focusedWindowRect(&connection));
  client.focus(0);
  EXPECT_TRUE(ConsolePoller::focusedWindowRect(&connection).isEmpty());
}

TEST(ConsolePollerTest, OnlyTheFocusedWindowsTilesAreReported)
{
  PrivateXServer server;
  ASSERT_EQ("", server.start());
  CapturingLogger logger;
  LogWriter log(&logger);
  UpdateKeeper keeper(Rect(0, 0, 1024, 768));
  LocalMutex frameBufferLock;
  RecordingListener listener;
  WindowsScreenGrabber grabber(server.name());
  FrameBuffer desktop;
  XClient client(server.name());
  client.focus(client.createWindow(64, 32, 160, 96));
  {
    AutoLock al(&frameBufferLock);
    ASSERT_TRUE(grabber.grab());
    ASSERT_TRUE(desktop.clone(grabber.getScreenBuffer()));
  }
  ConsolePoller poller(&keeper, &listener, &grabber, &desktop, &frameBufferLock, &log,
                       server.name());
  KeeperDrain drain(&keeper);
  // Every Xlib connection is opened before the detector threads start: libXau's connecting
  // is not thread-safe, and only the project's own connections take turns.
  XScreen painter(server.name());
  poller.resume();

  painter.paint(600, 400, 50, 50, 1);
  painter.paint(100, 50, 20, 20, 2);
  ASSERT_TRUE(listener.waitFor([&] { return drain.changedCovers(Rect(100, 50, 120, 70)); }));
  // Tiles counted from the window's corner: (96, 48) to (128, 80).
  Region expected(Rect(96, 48, 128, 80));
  EXPECT_TRUE(drain.take().changedRegion.equals(&expected));
  poller.terminate();
  poller.wait();
  EXPECT_TRUE(logger.contains(L"console poller thread id = "));
}

TEST(HooksUpdateDetectorTest, WithoutTheLibraryTheFailureIsLoggedAndTheDetectorEnds)
{
  CapturingLogger logger;
  LogWriter log(&logger);
  UpdateKeeper keeper(Rect(0, 0, 100, 100));
  RecordingListener listener;
  HooksUpdateDetector detector(&keeper, &listener, &log, ":none");
  EXPECT_FALSE(detector.isLibraryLoaded());
  EXPECT_TRUE(logger.contains(L"Failed to load the hook library: liblumarin32.so"));
  detector.resume();
  EXPECT_TRUE(detector.wait());
  EXPECT_TRUE(logger.contains(L"Hooks update detector has been terminated."));
  EXPECT_FALSE(logger.contains(L"Hooks target window has been created"));
}

// A hook library that reports areas as soon as its hooks are set: they reach the keeper
// (cropped to the screen, an empty one left out) and the listener hears of them.
TEST(HooksUpdateDetectorTest, TheLibrarysReportsReachTheKeeper)
{
  PrivateXServer server;
  ASSERT_EQ("", server.start());
  ::setenv("DISPLAY", server.name().c_str(), 1);
  CapturingLogger logger;
  LogWriter log(&logger);
  UpdateKeeper keeper(Rect(0, 0, 1024, 768));
  RecordingListener listener;
  KeeperDrain drain(&keeper);
  {
    HooksUpdateDetector detector(&keeper, &listener, &log, server.name(), FAKE_HOOK_LIBRARY);
    ASSERT_TRUE(detector.isLibraryLoaded());
    detector.resume();
    ASSERT_TRUE(listener.waitFor([&] {
      return listener.count() > 0 && drain.changedCovers(Rect(10, 20, 30, 40)) &&
             drain.changedCovers(Rect(0, 0, 8, 8));
    }));
    Region expected(Rect(10, 20, 30, 40));
    Region corner(Rect(0, 0, 8, 8));
    expected.add(&corner);
    EXPECT_TRUE(drain.take().changedRegion.equals(&expected));
    detector.terminate();
    EXPECT_TRUE(detector.wait());
  }
  EXPECT_TRUE(logger.contains(L"Hooks target window has been created (hwnd = "));
  EXPECT_TRUE(logger.contains(L"Hooks update detector has been successfully initialized"));
  EXPECT_TRUE(logger.contains(L"Hooks update detector has been terminated."));
  EXPECT_FALSE(logger.contains(L"failed"));
}

TEST(HooksUpdateDetectorTest, HookMessagesCarrySigned16BitEdges)
{
  const struct
  {
    uint32_t first;
    uint32_t second;
    Rect rect;
  } cases[] = {
      {0x00100020u, 0x00300040u, Rect(16, 32, 48, 64)},
      {0xfffbfff6u, 0x00050006u, Rect(-5, -10, 5, 6)},
      {0x00300020u, 0x00300040u, Rect()},  // right equal to left
      {0x00300020u, 0x00100040u, Rect()},  // right less than left
      {0x00100040u, 0x00300040u, Rect()},  // bottom equal to top
      {0x00108000u, 0x00307fffu, Rect(16, -32768, 48, 32767)},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.rect, HooksUpdateDetector::decodeHookMessage(c.first, c.second))
        << std::hex << c.first << " " << c.second;
  }
}

TEST(HookUpdateTimerTest, ABurstOfReportsWakesTheListener)
{
  RecordingListener listener;
  {
    HookUpdateTimer timer(&listener);
    for (int i = 0; i < 100; i++) {
      timer.sear();
    }
    ASSERT_TRUE(listener.waitFor([&] { return listener.count() >= 1; }));
  }
  // A burst within the delay wakes it once; a slow machine may split it, never multiply it.
  EXPECT_LE(listener.count(), 2);
}

} // namespace
