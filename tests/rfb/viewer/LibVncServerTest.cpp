// The viewer against libvncserver: every standard encoding the viewer decodes, the cursor and
// desktop-size pseudo-encodings, in 16 and 32 bits per pixel, compared pixel for pixel.
#include "CapturingLogger.h"
#include "RecordingAdapter.h"
#include "TestTunnel.h"
#include "TestVncServer.h"
#include "rfb/common/EncodingDefs.h"
#include "rfb/viewer/RemoteViewerCore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace {

struct EncodingCase
{
  const char *name;
  int bytesPerPixel;
  // Left out of the viewer's list so that the server picks the wanted encoding.
  std::vector<int32_t> disabled;
  int32_t used;
};

const EncodingCase kCases[] = {
  {"zrle32", 4, {7}, 16},
  {"hextile32", 4, {7, 16}, 5},
  {"rre32", 4, {7, 16, 5}, 2},
  {"raw32", 4, {7, 16, 5, 2}, 0},
  {"zrle16", 2, {7}, 16},
  {"hextile16", 2, {7, 16}, 5},
  {"rre16", 2, {7, 16, 5}, 2},
  {"raw16", 2, {7, 16, 5, 2}, 0},
};

class LibVncServerTest : public ::testing::TestWithParam<EncodingCase>
{
protected:
  void connect(TestVncServer *server, RemoteViewerCore **out)
  {
    tunnel.reset(new TestTunnel(server->port()));
    core.reset(new RemoteViewerCore(tunnel.get(), nullptr));
    for (int32_t code : GetParam().disabled) {
      core->disableEncoding(code);
    }
    StringStorage peer(L"peer");
    core->start(&peer, &adapter, false);
    *out = core.get();
  }
  // Waits until the window's copy equals the server's frame buffer.
  bool showsServer(TestVncServer *server)
  {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> expected = server->snapshot(&width, &height);
    return adapter.waitFor([&] {
      Dimension dim = adapter.view.getDimension();
      if (dim.width != width || dim.height != height ||
          adapter.view.getBufferSize() != expected.size()) {
        return false;
      }
      return memcmp(adapter.view.getBuffer(), expected.data(), expected.size()) == 0;
    }) || describeDifference(expected, width);
  }
  bool describeDifference(const std::vector<uint8_t> &expected, int width)
  {
    std::lock_guard<std::mutex> lock(adapter.mutex);
    const uint8_t *view = static_cast<const uint8_t *>(adapter.view.getBuffer());
    size_t bpp = GetParam().bytesPerPixel;
    for (size_t i = 0; view != nullptr && i < expected.size() && i < adapter.view.getBufferSize();
         i++) {
      if (view[i] != expected[i]) {
        size_t pixel = i / bpp;
        ADD_FAILURE() << "first difference at (" << pixel % width << ", " << pixel / width
                      << "): " << int(view[i]) << " instead of " << int(expected[i]);
        break;
      }
    }
    return false;
  }
  void TearDown() override
  {
    if (core) {
      core->stop();
    }
  }

  RecordingAdapter adapter;
  std::unique_ptr<TestTunnel> tunnel;
  std::unique_ptr<RemoteViewerCore> core;
};

TEST_P(LibVncServerTest, ShowsTheServersPixels)
{
  TestVncServer server(96, 70, GetParam().bytesPerPixel);
  RemoteViewerCore *viewer;
  connect(&server, &viewer);
  ASSERT_TRUE(showsServer(&server)) << "first update";
  int32_t used = -1;
  server.run([&](rfbScreenInfoPtr s) {
    if (s->clientHead != nullptr) {
      used = s->clientHead->preferredEncoding;
    }
  });
  EXPECT_EQ(GetParam().used, used);

  server.run([](rfbScreenInfoPtr s) { TestVncServer::paint(s, 13, 9, 50, 37, 3); });
  ASSERT_TRUE(showsServer(&server)) << "incremental update";

  // CopyRect: libvncserver sends it to every viewer that lists it.
  server.run([](rfbScreenInfoPtr s) { rfbDoCopyRect(s, 9, 8, 59, 44, -31, -22); });
  ASSERT_TRUE(showsServer(&server)) << "copy";

  // The frame buffer the core keeps equals what the window was shown.
  FrameBuffer copy;
  ASSERT_TRUE(viewer->copyFrameBuffer(&copy));
  std::vector<uint8_t> expected = server.snapshot();
  ASSERT_EQ(expected.size(), copy.getBufferSize());
  EXPECT_EQ(0, memcmp(copy.getBuffer(), expected.data(), expected.size()));
}

TEST_P(LibVncServerTest, FollowsADesktopSizeChange)
{
  TestVncServer server(64, 40, GetParam().bytesPerPixel);
  RemoteViewerCore *viewer;
  connect(&server, &viewer);
  ASSERT_TRUE(showsServer(&server));
  server.resize(120, 33);
  ASSERT_TRUE(showsServer(&server));
  std::lock_guard<std::mutex> lock(adapter.mutex);
  EXPECT_GE(adapter.formatChanges, 2);
}

INSTANTIATE_TEST_SUITE_P(Encodings, LibVncServerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EncodingCase> &info) {
                           return std::string(info.param.name);
                         });

TEST(LibVncServerCursorTest, CursorIsDrawnForTheWindowOnly)
{
  TestVncServer server(64, 48, 4);
  server.run([](rfbScreenInfoPtr s) {
    static char shape[] = "xxxx"
                          "xxxx"
                          "xx  "
                          "x   ";
    static char mask[] = "xxxx"
                         "xxxx"
                         "xxx "
                         "xx  ";
    rfbCursorPtr cursor = rfbMakeXCursor(4, 4, shape, mask);
    cursor->foreRed = cursor->foreGreen = cursor->foreBlue = 0xFFFF;
    cursor->backRed = cursor->backGreen = cursor->backBlue = 0;
    cursor->xhot = 1;
    cursor->yhot = 1;
    rfbSetCursor(s, cursor);
    // A black desktop, so that the white cursor stands out.
    memset(s->frameBuffer, 0, static_cast<size_t>(s->width) * s->height * 4);
    rfbMarkRectAsModified(s, 0, 0, s->width, s->height);
  });
  TestTunnel tunnel(server.port());
  RecordingAdapter adapter;
  CapturingLogger log;
  RemoteViewerCore core(&tunnel, &log);
  core.disableEncoding(EncodingDefs::TIGHT);
  StringStorage peer(L"peer");
  core.start(&peer, &adapter, false);
  ASSERT_TRUE(adapter.waitFor([&] { return adapter.connected; }));
  // The first update brings the cursor shape and the server's pointer position, taken before
  // the server saw any pointer event of ours: a move sent before that position has been taken
  // would be overtaken by the older one. The core reads an update's rectangles in order, so the
  // position is taken once the rectangle after it (the desktop's) is being read. The next
  // update request is no sign of it: the core asks as soon as an update's header is read.
  auto firstUpdateRead = [&] {
    bool positionRead = false;
    for (const std::wstring &line : log.lines()) {
      if (line.find(L"Pointer position:") != std::wstring::npos) {
        positionRead = true;
      } else if (positionRead && line.find(L"Rectangle: (") != std::wstring::npos) {
        return true;
      }
    }
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!firstUpdateRead() && std::chrono::steady_clock::now() < deadline) {
    adapter.waitFor([] { return false; }, 10);
  }
  ASSERT_TRUE(firstUpdateRead());
  ASSERT_TRUE(core.isConnected());

  auto pixelAt = [&](const FrameBuffer &fb, int x, int y) {
    uint32_t v = 0;
    memcpy(&v, fb.pixelPointer(x, y), 4);
    return v & 0xFFFFFF;
  };
  // The pointer moves: the window shows the cursor with its hot spot at the pointer.
  Point position(20, 10);
  core.sendPointerEvent(0, &position);
  EXPECT_TRUE(adapter.waitFor([&] {
    return adapter.view.getBufferSize() > 0 && pixelAt(adapter.view, 19, 9) == 0xFFFFFF &&
           pixelAt(adapter.view, 22, 9) == 0xFFFFFF && pixelAt(adapter.view, 21, 11) == 0 &&
           pixelAt(adapter.view, 19, 12) == 0xFFFFFF;
  }));
  // The core's frame buffer stays free of it.
  FrameBuffer copy;
  ASSERT_TRUE(core.copyFrameBuffer(&copy));
  EXPECT_EQ(0u, pixelAt(copy, 19, 9));
  // Moving on redraws the old place without the cursor.
  Point next(40, 30);
  core.sendPointerEvent(0, &next);
  EXPECT_TRUE(adapter.waitFor([&] {
    return pixelAt(adapter.view, 19, 9) == 0 && pixelAt(adapter.view, 39, 29) == 0xFFFFFF;
  }));
  core.stop();
}

}
