// The viewer against x11vnc on Xvfb and against TigerVNC's Xvnc, compared with the X server's
// own image (XGetImage), for every standard encoding the viewer decodes, in 16 and 32 bits.
#include "CapturingLogger.h"
#include "RecordingAdapter.h"
#include "TestTunnel.h"
#include "XScreen.h"
#include "XServerProcess.h"
#include "rfb/common/EncodingDefs.h"
#include "rfb/viewer/RemoteViewerCore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The one size shared by server geometry, painting and comparison; viewerShows() cannot succeed
// with a frame buffer of another size.
const int WIDTH = 160;
const int HEIGHT = 120;

// One server setup per test instance. With xvnc set, a single Xvnc process is both X server and
// RFB server; otherwise Xvfb holds the screen and x11vnc exports it, so two processes have to run.
struct ServerCase
{
  const char *name;
  bool xvnc;
  int depth;
};

// One round of the test: the codes in `disabled` are switched off before the viewer starts, and
// `used` is the code its log must then mention. Each row disables the encodings of the rows above
// it, which leaves its own as the next choice.
struct EncodingChoice
{
  const char *name;
  std::vector<int32_t> disabled;
  int32_t used;
  // Servers send RRE only where it beats Raw: flat areas without noise.
  bool flat;
};

// Standard servers' Tight carries no cache slot: Tight is always left out.
const EncodingChoice kEncodings[] = {
  {"ZRLE", {7}, 16, false},
  {"Hextile", {7, 16}, 5, false},
  {"RRE", {7, 16, 5}, 2, true},
  {"Raw", {7, 16, 5, 2}, 0, false},
};

// Brings up a fresh X server, and x11vnc where needed, for each parameter. The X server has to
// come first, because its display number is known only once it runs and both XScreen and x11vnc
// connect by that number.
class X11ServersTest : public ::testing::TestWithParam<ServerCase>
{
protected:
  void SetUp() override
  {
    const ServerCase &c = GetParam();
    port = freePort();
    std::string geometry = std::to_string(WIDTH) + "x" + std::to_string(HEIGHT);
    if (c.xvnc) {
      ASSERT_TRUE(xserver.start({"Xvnc", "-SecurityTypes", "None", "-localhost", "-noreset",
                                 "-AlwaysShared", "-nolisten", "tcp", "-rfbport",
                                 std::to_string(port), "-geometry", geometry, "-depth",
                                 std::to_string(c.depth)},
                                true))
        << "Xvnc did not start";
    } else {
      ASSERT_TRUE(xserver.start({"Xvfb", "-screen", "0", geometry + "x" + std::to_string(c.depth),
                                 "-noreset", "-nolisten", "tcp"},
                                true))
        << "Xvfb did not start";
    }
    displayName = ":" + std::to_string(xserver.display());
    screen.reset(new XScreen(displayName));
    ASSERT_TRUE(screen->isOpen());
    if (!c.xvnc) {
      ASSERT_TRUE(vncserver.start({"x11vnc", "-display", displayName, "-localhost", "-nopw",
                                   "-forever", "-shared", "-norc", "-noxrecord", "-quiet",
                                   "-defer", "10", "-wait", "10",
                                   "-rfbport", std::to_string(port)}));
    }
    // Starting x11vnc returns as soon as the process is spawned, so only a successful connection
    // shows that the port can be used.
    ASSERT_TRUE(waitForPort(port, 10000)) << "the RFB server did not come up";
  }
  void TearDown() override
  {
    // The Xlib connection is closed before its server is killed, since Xlib by default ends the
    // whole process when it finds the connection broken. x11vnc, also a client of the display,
    // goes before the X server too.
    screen.reset();
    vncserver.stop();
    xserver.stop();
  }

  // Waits until the viewer's frame buffer shows the X server's picture. Compared are the
  // colour bits of each pixel.
  bool viewerShows(RemoteViewerCore *core, RecordingAdapter *adapter)
  {
    // Fetched once, before the loop: paint() has already synchronised with the server, and nothing
    // else in the test draws while the viewer catches up.
    std::vector<uint32_t> expected = screen->image(WIDTH, HEIGHT);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string difference;
    while (std::chrono::steady_clock::now() < deadline) {
      int changes;
      {
        // The counter is read before the frame buffer is copied. A change that lands during the
        // copy or comparison then makes the counter differ, and the wait below returns at once
        // instead of sitting out its 200 ms.
        std::lock_guard<std::mutex> lock(adapter->mutex);
        changes = adapter->rectChanges;
      }
      FrameBuffer copy;
      core->copyFrameBuffer(&copy);
      if (matches(copy, expected, &difference)) {
        return true;
      }
      // Wait for the next painted change (or a little while): no fixed sleep decides.
      adapter->waitFor([&] { return adapter->rectChanges != changes; }, 200);
    }
    // Each failed comparison overwrites the text, so this reports the mismatch of the last
    // attempt. The false result lets the caller's ASSERT_TRUE end the test.
    ADD_FAILURE() << difference;
    return false;
  }

  // Compares pixel values directly, without converting colours, so the viewer's format must place
  // its colour bits where the X visual does. On a mismatch `difference` describes the first
  // differing pixel in row order.
  static bool matches(const FrameBuffer &fb, const std::vector<uint32_t> &expected,
                      std::string *difference)
  {
    Dimension dim = fb.getDimension();
    // Checked before any pixel is touched, so the loops below stay inside the buffer even while
    // the viewer has no picture of the right size yet.
    if (dim.width != WIDTH || dim.height != HEIGHT) {
      *difference = "size " + std::to_string(dim.width) + "x" + std::to_string(dim.height);
      return false;
    }
    PixelFormat pf = fb.getPixelFormat();
    // Leaves out padding bits that carry no colour. With maxima 31, 63, 31 and shifts 11, 5, 0 the
    // mask is 0xFFFF; with 255 three times and shifts 16, 8, 0 it is 0xFFFFFF.
    uint32_t mask = static_cast<uint32_t>(pf.redMax) << pf.redShift |
                    static_cast<uint32_t>(pf.greenMax) << pf.greenShift |
                    static_cast<uint32_t>(pf.blueMax) << pf.blueShift;
    for (int y = 0; y < HEIGHT; y++) {
      for (int x = 0; x < WIDTH; x++) {
        // Starts at zero because a 16-bit pixel fills just two of the four bytes.
        uint32_t v = 0;
        memcpy(&v, fb.pixelPointer(x, y), fb.getBytesPerPixel());
        if ((v & mask) != (expected[y * WIDTH + x] & mask)) {
          *difference = "first difference at (" + std::to_string(x) + ", " + std::to_string(y) +
                        "): " + std::to_string(v & mask) + " instead of " +
                        std::to_string(expected[y * WIDTH + x] & mask);
          return false;
        }
      }
    }
    return true;
  }

  uint16_t port = 0;
  ChildProcess xserver;
  ChildProcess vncserver;
  std::string displayName;
  std::unique_ptr<XScreen> screen;
};

TEST_P(X11ServersTest, ViewerShowsTheXServersImage)
{
  screen->paint(0, 0, WIDTH, HEIGHT, 1);
  int seed = 2;
  for (const EncodingChoice &encoding : kEncodings) {
    SCOPED_TRACE(encoding.name);
    // A new connection for each encoding. The core is declared after the tunnel, adapter and
    // logger whose addresses it gets, so it is destroyed before them, also when an assertion
    // leaves the loop early.
    TestTunnel tunnel(port);
    RecordingAdapter adapter;
    CapturingLogger logger;
    RemoteViewerCore core(&tunnel, &logger);
    for (int32_t code : encoding.disabled) {
      core.disableEncoding(code);
    }
    StringStorage peer(L"peer");
    core.start(&peer, &adapter, false);
    // Also wakes when the session ends, so a refused connection fails here at once and not after
    // ten seconds; the next assertion tells the two outcomes apart.
    ASSERT_TRUE(adapter.waitFor([&] { return adapter.connected || adapter.ended(); }, 10000));
    ASSERT_TRUE(adapter.connected);
    ASSERT_TRUE(viewerShows(&core, &adapter)) << "first update";
    // Covers x 17 to 106 and y 11 to 80, away from the screen's edges. The seed grows each round,
    // so the pattern differs from the one already there and an update has to be sent.
    screen->paint(17, 11, 90, 70, seed++, !encoding.flat);
    ASSERT_TRUE(viewerShows(&core, &adapter)) << "incremental update";
    core.stop();
    // The server really used the encoding, and sent its cursor shape.
    // (x11vnc sends RRE only for tiles where it beats Raw, which in 16 bits it may find none.)
    if (GetParam().xvnc || encoding.used != EncodingDefs::RRE) {
      // In the ZRLE round, for example, the text looked for is "Type is 16."
      EXPECT_TRUE(logger.contains(L"Type is " + std::to_wstring(encoding.used) + L"."));
    }
    EXPECT_TRUE(logger.contains(L"New rich cursor"));
    std::lock_guard<std::mutex> lock(adapter.mutex);
    EXPECT_TRUE(adapter.errors.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, X11ServersTest,
                         ::testing::Values(ServerCase{"x11vnc24", false, 24},
                                           ServerCase{"x11vnc16", false, 16},
                                           ServerCase{"Xvnc24", true, 24},
                                           ServerCase{"Xvnc16", true, 16}),
                         [](const ::testing::TestParamInfo<ServerCase> &info) {
                           // Google Test appends this to the test's name, so each name has to be
                           // unique and made of letters, digits or underscores.
                           return std::string(info.param.name);
                         });

}
