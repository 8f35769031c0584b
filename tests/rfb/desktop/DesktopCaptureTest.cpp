#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstring>

#include <algorithm>

#include "DesktopHarness.h"
#include "rfb/common/Exception.h"
#include "platform/MonitorOwner.h"

namespace {

bool allowSkip()
{
  return getenv("VELMAR_ALLOW_SKIP") != nullptr;
}

#define START_X(server, screen, ...)                                                          \
  do {                                                                                        \
    const std::string error = (server).start(screen, ##__VA_ARGS__);                          \
    if (!error.empty()) {                                                                     \
      if (allowSkip()) {                                                                      \
        GTEST_SKIP() << error;                                                                \
      }                                                                                       \
      FAIL() << error;                                                                        \
    }                                                                                         \
  } while (0)

class ScreenDepth : public ::testing::TestWithParam<int>
{
};

// Another client maps a window of noise (|seed|) and moves it: both pictures reach the viewer
// exactly, and the move arrives as a copy.
void expectWindowMoveAsCopy(CaptureXClient *x, VncViewer *viewer, int seed)
{
  CaptureXClient::Window window = x->createWindow(100, 300, 320, 240, 0x00FF00);
  x->sync();
  x->putNoise(window, 0, 0, 320, 240, seed);
  x->sync();
  ASSERT_TRUE(viewer->waitForScreen(x)) << "mapped window";
  const int copiesBefore = viewer->copyRects.load();
  x->moveWindow(window, 500, 400);
  x->sync();
  ASSERT_TRUE(viewer->waitForScreen(x)) << "moved window";
  EXPECT_GT(viewer->copyRects.load(), copiesBefore);
}

// Fills, images, a mapped window and a moved one, drawn by another client, reach the viewer
// pixel for pixel; the move as a copy; a smaller screen as a new size.
TEST_P(ScreenDepth, ViewerSeesWhatOtherClientsDraw)
{
  const int depth = GetParam();
  PrivateXServer server;
  START_X(server, "1024x768x" + std::to_string(depth));
  CaptureXClient x(server.name());
  ASSERT_TRUE(x.ok());
  DesktopHarness harness(server.name());
  VncViewer viewer(&harness, depth);
  ASSERT_TRUE(viewer.connected());
  ASSERT_TRUE(viewer.waitForScreen(&x)) << "first picture";

  x.fill(10, 20, 300, 200, 0x123456);
  x.fill(700, 500, 1, 1, 0xFFFFFF);
  x.putNoise(x.root(), 400, 100, 250, 180, 7);
  x.sync();
  ASSERT_TRUE(viewer.waitForScreen(&x)) << "fills and image";

  expectWindowMoveAsCopy(&x, &viewer, 11);
  if (HasFatalFailure()) {
    return;
  }

  ASSERT_TRUE(x.resizeScreen(800, 600));
  ASSERT_TRUE(viewer.pumpUntil([&] { return viewer.client()->width == 800; }));
  EXPECT_EQ(600, viewer.client()->height);
  ASSERT_TRUE(viewer.waitForScreen(&x)) << "resized screen";
}

INSTANTIATE_TEST_SUITE_P(Depth, ScreenDepth, ::testing::Values(24, 16));

// The viewer gets the cursor of the window under the pointer as a rich cursor, with XFixes'
// colours (un-premultiplied) and its mask (alpha of at least 128).
TEST(DesktopCursor, WindowCursorReachesViewerAsRichCursor)
{
  PrivateXServer server;
  START_X(server, "1024x768x24");
  CaptureXClient x(server.name());
  ASSERT_TRUE(x.ok());
  DesktopHarness harness(server.name());
  VncViewer viewer(&harness, 24, "zrle copyrect", true);
  ASSERT_TRUE(viewer.connected());
  ASSERT_TRUE(viewer.waitForScreen(&x));

  CaptureXClient::Window window = x.createWindow(200, 200, 300, 300, 0x808080);
  x.defineCursor(window, CaptureXClient::HAND_CURSOR);
  x.warpPointer(350, 350);
  x.sync();
  int w = 0, h = 0;
  std::vector<uint32_t> argb;
  ASSERT_TRUE(x.cursorImage(&w, &h, &argb));
  std::vector<uint32_t> expected(argb.size());
  std::vector<uint8_t> visible(argb.size());
  for (size_t i = 0; i < argb.size(); i++) {
    const uint32_t p = argb[i];
    uint32_t a = p >> 24, r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    if (a != 0 && a != 255) {
      r = std::min(255u, r * 255 / a);
      g = std::min(255u, g * 255 / a);
      b = std::min(255u, b * 255 / a);
    }
    expected[i] = r << 16 | g << 8 | b;
    visible[i] = a >= 128 ? 1 : 0;
  }

  rfbClient *cl = viewer.client();
  auto sameCursor = [&] {
    if (cl->rcSource == nullptr || cl->rcMask == nullptr || viewer.cursorWidth != w ||
        viewer.cursorHeight != h) {
      return false;
    }
    const uint32_t *pixels = reinterpret_cast<const uint32_t *>(cl->rcSource);
    for (size_t i = 0; i < expected.size(); i++) {
      if ((cl->rcMask[i] != 0) != (visible[i] != 0)) {
        return false;
      }
      if (visible[i] && (pixels[i] & 0xFFFFFF) != expected[i]) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(viewer.pumpUntil(sameCursor))
    << "cursor shapes received: " << viewer.cursorShapes.load() << ", expected " << w << "x"
    << h << ", got " << viewer.cursorWidth << "x" << viewer.cursorHeight;
  // The look did not change again: the shape went out once or twice (first the root cursor).
  EXPECT_LE(viewer.cursorShapes.load(), 3);
}

// Two RandR monitors: one capture thread each; a change across their border arrives whole.
TEST(DesktopMonitors, TwoMonitorsTwoCaptureThreads)
{
  PrivateXServer server;
  START_X(server, "1024x768x24");
  MonitorOwner monitors(server.name());
  ASSERT_TRUE(monitors.set({{"LEFT", 0, 0, 512, 768, true}, {"RIGHT", 512, 0, 512, 768, false}}));
  CaptureXClient x(server.name());
  ASSERT_TRUE(x.ok());
  DesktopHarness harness(server.name());
  VncViewer viewer(&harness, 24);
  ASSERT_TRUE(viewer.connected());
  ASSERT_TRUE(viewer.waitForScreen(&x));
  EXPECT_EQ(1, threadsNamed("vm-capture-0"));
  EXPECT_EQ(1, threadsNamed("vm-capture-1"));

  x.putNoise(x.root(), 400, 300, 224, 100, 3);
  x.sync();
  EXPECT_TRUE(viewer.waitForScreen(&x));
}

// Monitors that leave part of the screen uncovered cannot be captured by the damage driver: the
// reason is logged and the polling driver serves the screen, window moves included.
TEST(DesktopMonitors, UncoveredScreenFallsBackToThePollingDriver)
{
  PrivateXServer server;
  START_X(server, "1024x768x24");
  MonitorOwner monitors(server.name());
  ASSERT_TRUE(monitors.set({{"PART", 0, 0, 512, 768, true}}));
  CaptureXClient x(server.name());
  ASSERT_TRUE(x.ok());
  DesktopHarness harness(server.name());
  VncViewer viewer(&harness, 24);
  ASSERT_TRUE(viewer.connected());
  // The damage driver refuses with its reason, the mirror driver finds no device, and the
  // polling driver serves the whole screen.
  EXPECT_TRUE(harness.logger.contains(L"The monitors do not cover the whole X screen"));
  EXPECT_TRUE(harness.logger.contains(L"Mirror driver usage is allowed, try to start it..."));
  EXPECT_TRUE(harness.logger.contains(L"The mirror driver factory has failed"));
  EXPECT_TRUE(harness.logger.contains(L"Using the standart screen driver"));
  x.fill(700, 100, 200, 150, 0x3366CC);
  x.sync();
  EXPECT_TRUE(viewer.waitForScreen(&x));
  EXPECT_EQ(0, threadsNamed("vm-capture-0"));

  // The polling driver finds window moves by comparing the window lists: a move arrives as a
  // copy, and the picture stays exact.
  expectWindowMoveAsCopy(&x, &viewer, 5);
}

// The desktop (and its named threads) exists from the first authorised viewer to the end of
// the last; ending one viewer and authorising the next at once never fails, and two desktops
// never overlap.
TEST(DesktopLife, LivesFromFirstViewerToLastAndNeverOverlaps)
{
  PrivateXServer server;
  START_X(server, "1024x768x24");
  CaptureXClient x(server.name());
  ASSERT_TRUE(x.ok());
  DesktopHarness harness(server.name());
  EXPECT_EQ(0, threadsNamed("vm-desktop"));
  {
    VncViewer first(&harness, 24);
    ASSERT_TRUE(first.connected());
    VncViewer second(&harness, 24);
    ASSERT_TRUE(second.connected());
    EXPECT_EQ(1, threadsNamed("vm-desktop"));
    EXPECT_EQ(1, threadsNamed("vm-capture-0"));
    first.close();
    ASSERT_TRUE(second.waitForScreen(&x));
    EXPECT_TRUE(harness.manager->hasDesktop());
  }
  EXPECT_TRUE(eventually([&] { return !harness.manager->hasDesktop(); }));
  EXPECT_TRUE(eventually([] { return threadsNamed("vm-desktop") == 0; }));
  EXPECT_TRUE(eventually([] { return threadsNamed("vm-capture") == 0; }));

  for (int i = 0; i < 15; i++) {
    VncViewer viewer(&harness, 24);
    ASSERT_TRUE(viewer.connected()) << "round " << i;
  }
  // Made and deleted in strict turns.
  int alive = 0;
  int most = 0;
  for (const std::wstring &line : harness.logger.lines()) {
    if (line.find(L"Creating DesktopWinImpl") != std::wstring::npos) {
      most = std::max(most, ++alive);
    } else if (line.find(L"DesktopWinImpl deleted") != std::wstring::npos) {
      alive--;
    }
  }
  EXPECT_EQ(1, most);
  EXPECT_FALSE(harness.logger.contains(L"exception during DesktopWinImpl creaion"));
}

// Keeps an X display number from being taken by a new server: its lock file names this
// process, which is alive, and its abstract socket name is bound here (never listening, so a
// client that tries it is refused at once).
class DisplayReservation
{
public:
  explicit DisplayReservation(const std::string &displayName)
    : m_path("/tmp/.X" + displayName.substr(1) + "-lock")
  {
    m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + displayName.substr(1);
    memcpy(address.sun_path + 1, name.c_str(), name.size());
    bind(m_socket, reinterpret_cast<sockaddr *>(&address),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()));
    const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
    if (fd >= 0) {
      char text[16];
      snprintf(text, sizeof(text), "%10d\n", static_cast<int>(getpid()));
      m_owned = write(fd, text, 11) == 11;
      ::close(fd);
    }
  }
  ~DisplayReservation()
  {
    ::close(m_socket);
    if (m_owned) {
      unlink(m_path.c_str());
    }
  }

private:
  std::string m_path;
  bool m_owned = false;
  int m_socket = -1;
};

// The X server goes away while viewers watch: each is cut within 10 s, the reason is logged,
// and the process goes on.
TEST(DesktopFailure, LostXServerCutsEveryViewer)
{
  PrivateXServer server;
  START_X(server, "1024x768x24");
  DesktopHarness harness(server.name());
  VncViewer first(&harness, 24);
  VncViewer second(&harness, 24);
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(second.connected());
  ASSERT_TRUE(first.pump(300));
  server.stop();
  // Other programs on this machine start X servers too: the display number stays taken (a lock
  // file of this live process), so that no new server answers under the old name.
  DisplayReservation reservation(server.name());
  const auto start = std::chrono::steady_clock::now();
  bool firstCut = false;
  bool secondCut = false;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10) &&
         !(firstCut && secondCut)) {
    firstCut = firstCut || !first.pump(50);
    secondCut = secondCut || !second.pump(50);
  }
  EXPECT_TRUE(firstCut);
  EXPECT_TRUE(secondCut);
  EXPECT_TRUE(harness.logger.contains(L"The connection to the X server has failed"));
  EXPECT_TRUE(harness.logger.contains(L"onAbnormalDesktopTerminate() called"));
  first.close();
  second.close();
  EXPECT_TRUE(eventually([&] { return !harness.manager->hasDesktop(); }));
}

// Without an X display (a Wayland session) no desktop is made, and the reason says why.
TEST(DesktopFailure, WaylandWithoutXIsRefusedClearly)
{
  const char *display = getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  CapturingLogger logger;
  LogWriter log(&logger);
  ApplicationDesktopFactory factory;
  std::string message;
  try {
    delete factory.makeDesktop(nullptr, nullptr, nullptr, &log);
  } catch (const Exception &e) {
    message = e.what();
  }
  unsetenv("WAYLAND_DISPLAY");
  if (!saved.empty()) {
    setenv("DISPLAY", saved.c_str(), 1);
  }
  EXPECT_NE(std::string::npos, message.find("Wayland")) << message;
  EXPECT_NE(std::string::npos, message.find("X11")) << message;
}

} // namespace
