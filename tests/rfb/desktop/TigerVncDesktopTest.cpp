#include <gtest/gtest.h>

#include <cstring>

#include "DesktopHarness.h"
#include "rfb/viewer/ScreenPicture.h"
#include "rfb/viewer/TigerVncViewer.h"
#include "rfb/viewer/XScreen.h"
#include "rfb/viewer/XServerProcess.h"

namespace {

const int WIDTH = 320;
const int HEIGHT = 240;

// The pointer rests in the shared screen's bottom-right corner; the viewer draws its copy of
// the cursor there, which the shared X server leaves out of its own images.
bool inCursorBox(int x, int y)
{
  return x >= WIDTH - 40 && y >= HEIGHT - 40;
}

// Whether the viewer's X screen shows the shared screen outside the cursor's box.
bool viewerShowsScreen(XScreen *viewerScreen, CaptureXClient *shared)
{
  int width = 0, height = 0, bpp = 0;
  const std::vector<uint8_t> root = shared->rootImage(&width, &height, &bpp);
  if (width != WIDTH || height != HEIGHT || bpp != 4) {
    return false;
  }
  return screenShowsPicture(viewerScreen, WIDTH, HEIGHT, [&](int x, int y) -> int64_t {
    if (inCursorBox(x, y)) {
      return -1;
    }
    uint32_t pixel;
    memcpy(&pixel, &root[(static_cast<size_t>(y) * WIDTH + x) * 4], 4);
    return pixel & 0xFFFFFF;
  });
}

} // namespace

// TigerVNC's viewer, on an X server of its own and asking for ZRLE, shows the shared X screen
// exactly after other clients' fills, images, a mapped window and its move.
TEST(DesktopTigerVnc, ViewerWindowShowsTheSharedScreen)
{
  PrivateXServer shared;
  const std::string error = shared.start(std::to_string(WIDTH) + "x" + std::to_string(HEIGHT) +
                                         "x24");
  ASSERT_TRUE(error.empty()) << error;
  CaptureXClient x(shared.name());
  ASSERT_TRUE(x.ok());
  x.warpPointer(WIDTH - 8, HEIGHT - 8);
  x.sync();

  ChildProcess viewerServer;
  ASSERT_TRUE(viewerServer.start({"Xvfb", "-screen", "0", "640x480x24", "-noreset", "-nolisten",
                                  "tcp"},
                                 true))
    << "Xvfb did not start";
  const std::string viewerDisplay = ":" + std::to_string(viewerServer.display());
  XScreen viewerScreen(viewerDisplay);
  ASSERT_TRUE(viewerScreen.isOpen());

  DesktopHarness harness(shared.name());
  TcpListener listener;
  ChildProcess viewer;
  ASSERT_TRUE(startTigerVncViewer(&viewer, viewerDisplay, listener.port()));
  const int fd = listener.accept(10000);
  ASSERT_GE(fd, 0) << "the viewer did not connect";
  harness.manager->acceptConnection(std::shared_ptr<Channel>(new TcpChannel(fd)), "alice",
                                    ViewAreaChoice(), true, false);
  auto shows = [&] { return viewerShowsScreen(&viewerScreen, &x); };
  ASSERT_TRUE(eventually(shows, 20000)) << "first picture";

  x.fill(10, 20, 120, 80, 0x123456);
  x.putNoise(x.root(), 150, 30, 100, 90, 7);
  x.sync();
  ASSERT_TRUE(eventually(shows, 20000)) << "fills and image";

  CaptureXClient::Window window = x.createWindow(20, 120, 120, 90, 0x00FF00);
  x.sync();
  x.putNoise(window, 0, 0, 120, 90, 11);
  x.sync();
  ASSERT_TRUE(eventually(shows, 20000)) << "mapped window";
  x.moveWindow(window, 170, 130);
  x.sync();
  ASSERT_TRUE(eventually(shows, 20000)) << "moved window";
  viewer.stop();
}
