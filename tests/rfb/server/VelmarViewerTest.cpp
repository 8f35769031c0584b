#include <gtest/gtest.h>

#include <random>

#include "ServerHarness.h"
#include "rfb/viewer/RecordingAdapter.h"
#include "rfb/viewer/RemoteViewerCore.h"
#include "rfb/viewer/ViewerTunnel.h"

namespace {

// A socket channel that counts the bytes the viewer reads. Counted as they are read, before
// the viewer can show them: a count taken once the picture is shown includes them all (the
// server's own count might still lag behind its write).
class CountingChannel : public SocketChannel
{
public:
  explicit CountingChannel(int fd) : SocketChannel(fd) {}
  ptrdiff_t read(void *buffer, size_t length) override
  {
    ptrdiff_t n = SocketChannel::read(buffer, length);
    if (n > 0) {
      received += n;
    }
    return n;
  }
  std::atomic<uint64_t> received{0};
};

// Connects the viewer core straight to the harness's server through a socket pair.
class PairTunnel : public ViewerTunnel
{
public:
  explicit PairTunnel(ServerHarness *server) : m_server(server) {}
  Channel *openChannel(const StringStorage *) override
  {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      return nullptr;
    }
    m_server->accept(new SocketChannel(fds[0]), "alice");
    viewerSide = new CountingChannel(fds[1]);
    return viewerSide;
  }
  void closeChannel(const StringStorage *) override
  {
    if (viewerSide != nullptr) {
      viewerSide->close();
    }
  }
  // Owned by the viewer core.
  CountingChannel *viewerSide = nullptr;

private:
  ServerHarness *m_server;
};

class VelmarViewer
{
public:
  explicit VelmarViewer(ServerHarness *server)
    : m_server(server), tunnel(server), core(new RemoteViewerCore(&tunnel, &logger))
  {
    StringStorage peer(L"alice");
    core->start(&peer, &adapter, false);
    // After the handshake the server has made its desktop.
    adapter.waitFor([&] { return adapter.connected; });
  }
  ~VelmarViewer() { core->stop(); }

  // Waits until the viewer shows exactly the desktop.
  bool showsDesktop()
  {
    FrameBuffer desktop;
    if (m_server->desktop() == nullptr) {
      return false;
    }
    m_server->desktop()->snapshot(&desktop);
    Rect all = desktop.getDimension().getRect();
    return adapter.waitFor(
      [&] {
        return adapter.view.isEqualTo(&desktop) &&
               adapter.view.compareRegionWith(&all, &desktop, 0, 0);
      });
  }

  ServerHarness *m_server;
  CapturingLogger logger;
  RecordingAdapter adapter;
  PairTunnel tunnel;
  std::unique_ptr<RemoteViewerCore> core;
};

int cachedRectangles(CapturingLogger *logger)
{
  int n = 0;
  for (const std::wstring &line : logger->lines()) {
    if (line.find(L"sent from the image cache slot") != std::wstring::npos) {
      n++;
    }
  }
  return n;
}

// Draws tile number `id`: noise, two colours or a few colours, the same pixels wherever it is.
void drawTile(TestDesktop *desktop, const Rect &r, int id)
{
  switch (id % 3) {
  case 0:
    desktop->noise(r, id);
    break;
  case 1:
    desktop->fill(r, 0x00FFFFFF);
    desktop->fill(Rect(r.left + id % 7, r.top + 2, r.left + 9, r.top + 11), 0x00000080);
    break;
  default:
    desktop->pattern(r, 1, id);
    desktop->fill(Rect(r.left, r.top, r.left + 4, r.top + 4), 0x00FF0000 + id);
    break;
  }
}

} // namespace

TEST(RfbServerVelmarViewer, RepeatedRectangleTravelsFromTheCache)
{
  ServerHarness server(256, 192);
  VelmarViewer viewer(&server);
  ASSERT_TRUE(viewer.showsDesktop());
  TestDesktop *desktop = server.desktop();
  desktop->noise(Rect(16, 16, 80, 80), 42);
  desktop->commit(Rect(16, 16, 80, 80));
  ASSERT_TRUE(viewer.showsDesktop());

  // The same picture somewhere else.
  uint64_t before = viewer.tunnel.viewerSide->received;
  int cachedBefore = cachedRectangles(&server.logger);
  desktop->noise(Rect(144, 96, 208, 160), 42);
  desktop->commit(Rect(144, 96, 208, 160));
  ASSERT_TRUE(viewer.showsDesktop());
  uint64_t repeated = viewer.tunnel.viewerSide->received - before;
  EXPECT_GT(cachedRectangles(&server.logger), cachedBefore);

  // A new picture of the same size costs its full data.
  before = viewer.tunnel.viewerSide->received;
  desktop->noise(Rect(144, 16, 208, 80), 43);
  desktop->commit(Rect(144, 16, 208, 80));
  ASSERT_TRUE(viewer.showsDesktop());
  uint64_t fresh = viewer.tunnel.viewerSide->received - before;
  EXPECT_LT(repeated * 10, fresh) << repeated << " bytes from the cache, " << fresh << " new";
}

TEST(RfbServerVelmarViewer, LongRandomSessionKeepsBothFrameBuffersEqual)
{
  ServerHarness server(256, 192);
  VelmarViewer viewer(&server);
  ASSERT_TRUE(viewer.showsDesktop());
  TestDesktop *desktop = server.desktop();
  std::mt19937 random(20261217);
  int nextNew = 0;
  int width = 256, height = 192;
  for (int step = 0; step < 260; step++) {
    SCOPED_TRACE(step);
    int action = static_cast<int>(random() % 20);
    if (step == 130) {
      // The desktop changes its size once.
      width = 224;
      height = 176;
      desktop->resize(width, height);
    } else if (action == 0) {
      int dy = 16 * static_cast<int>(1 + random() % 3);
      desktop->move(Rect(0, 0, width, height - dy), 0, dy);
    } else {
      // Eight tiles: most of them new, some repeated from a small set of recent ones.
      for (int k = 0; k < 8; k++) {
        int id = (random() % 3 == 0 && nextNew > 0) ? static_cast<int>(random() % 24)
                                                     : 24 + nextNew++;
        int tx = static_cast<int>(random() % (width / 16)) * 16;
        int ty = static_cast<int>(random() % (height / 16)) * 16;
        Rect r(tx, ty, tx + 16, ty + 16);
        drawTile(desktop, r, id);
        desktop->commit(r);
      }
    }
    ASSERT_TRUE(viewer.showsDesktop());
  }
  EXPECT_GT(nextNew, 1024);
  EXPECT_GT(cachedRectangles(&server.logger), 50);
  EXPECT_TRUE(viewer.adapter.errors.empty());
}

// velmar's viewer sends no cut text; the desktop's texts reach it only while it has control:
// not before a grant, nor after a withdrawal.
TEST(RfbServerVelmarViewer, DesktopClipboardReachesTheViewerOnlyWithControl)
{
  ServerHarness server(64, 48);
  VelmarViewer viewer(&server);
  ASSERT_TRUE(viewer.showsDesktop());
  RecordingAdapter &adapter = viewer.adapter;
  auto received = [&](size_t n) {
    return adapter.waitFor([&] { return adapter.cutTexts.size() >= n; });
  };
  server.desktop()->copy(L"before the grant");
  server.manager->setViewOnlyForPeer("alice", false);
  server.desktop()->copy(L"after the grant");
  ASSERT_TRUE(received(1));
  server.manager->setViewOnlyForPeer("alice", true);
  server.desktop()->copy(L"after the withdrawal");
  server.manager->setViewOnlyForPeer("alice", false);
  server.desktop()->copy(L"after the new grant");
  ASSERT_TRUE(received(2));
  std::lock_guard<std::mutex> lock(adapter.mutex);
  EXPECT_EQ((std::vector<std::wstring>{L"after the grant", L"after the new grant"}),
            adapter.cutTexts);
}
