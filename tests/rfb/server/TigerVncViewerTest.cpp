/*
 * Runs a real viewer process against the server and compares its window with the server's picture
 * pixel by pixel. The viewer draws on a private X display, which the test reads through its own
 * connection. Since frames arrive asynchronously, each check polls until the two pictures agree or
 * time runs out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ServerHarness.h"
#include "rfb/viewer/TcpChannel.h"
#include "rfb/viewer/ScreenPicture.h"
#include "rfb/viewer/TigerVncViewer.h"
#include "rfb/viewer/XScreen.h"
#include "rfb/viewer/XServerProcess.h"

namespace {

const int WIDTH = 200;
const int HEIGHT = 150;

// Whether the viewer's X screen shows the desktop's picture.
bool windowShowsDesktop(XScreen *screen, ServerHarness *server)
{
  FrameBuffer desktop;
  // No desktop exists until the server makes one for a client, so this counts as not yet equal and
  // the caller tries again.
  if (server->desktop() == nullptr) {
    return false;
  }
  server->desktop()->snapshot(&desktop);
  return screenShowsPicture(screen, WIDTH, HEIGHT, [&](int x, int y) {
    // Masks out the unused top byte, which carries no colour.
    return static_cast<int64_t>(*static_cast<const uint32_t *>(desktop.pixelPointer(x, y)) &
                                0xFFFFFF);
  });
}

// Takes a new snapshot on each attempt, every 20 ms for up to 10 s, so partly drawn frames merely
// cause another try.
bool waitForWindow(XScreen *screen, ServerHarness *server)
{
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (windowShowsDesktop(screen, server)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

} // namespace

// TigerVNC's viewer on an Xvfb of its own, asking for ZRLE.
TEST(RfbServerTigerVnc, ViewerWindowShowsTheDesktop)
{
  ChildProcess xvfb;
  ASSERT_TRUE(xvfb.start({"Xvfb", "-screen", "0", "640x480x24", "-noreset", "-nolisten", "tcp"},
                         true))
    << "Xvfb did not start";
  std::string display = ":" + std::to_string(xvfb.display());
  XScreen screen(display);
  ASSERT_TRUE(screen.isOpen());

  ServerHarness server(WIDTH, HEIGHT);
  // Set before the viewer is handed over, because the desktop may be made from then on. The three
  // areas tile the whole 200 by 150 screen.
  server.factory.prepare = [](TestDesktop *d) {
    d->pattern(Rect(0, 0, WIDTH, 60), 1, 2);
    d->pattern(Rect(0, 60, 100, HEIGHT), 2, 3);
    d->noise(Rect(100, 60, WIDTH, HEIGHT), 4);
  };
  TcpListener listener;
  ChildProcess viewer;
  ASSERT_TRUE(startTigerVncViewer(&viewer, display, listener.port()));
  int fd = listener.accept(10000);
  ASSERT_GE(fd, 0) << "the viewer did not connect";
  server.accept(new TcpChannel(fd), "alice");
  ASSERT_TRUE(waitForWindow(&screen, &server)) << "first frame";

  TestDesktop *desktop = server.desktop();
  desktop->noise(Rect(20, 20, 90, 50), 8);
  desktop->commit(Rect(20, 20, 90, 50));
  // Source rows 90 to 139 overlap destination rows 100 to 149, so a copy made in the wrong order
  // would show up in the comparison.
  desktop->move(Rect(0, 100, WIDTH, HEIGHT), 0, 90);
  ASSERT_TRUE(waitForWindow(&screen, &server)) << "after changes and a move";
  viewer.stop();
}
