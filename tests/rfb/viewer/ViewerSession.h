#ifndef TESTS_RFB_VIEWER_VIEWERSESSION_H
#define TESTS_RFB_VIEWER_VIEWERSESSION_H

#include "CapturingLogger.h"
#include "RecordingAdapter.h"
#include "ScriptedServer.h"
#include "TestTunnel.h"
#include "rfb/viewer/RemoteViewerCore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <memory>

// The server's side of a 3.8 handshake with security type None, up to ClientInit.
inline void noneHandshake(ScriptedPeer &peer)
{
  peer.send(std::string("RFB 003.008\n"));
  peer.expect(12);
  peer.send(std::vector<uint8_t>{1, 1});
  peer.expect(1);
  peer.u32(0);
  peer.expect(1);
}

// A viewer core connected to a scripted server: the script gets the connection after the
// handshake (3.8, None), ServerInit and the viewer's SetEncodings and first request.
class ViewerSession
{
public:
  ViewerSession(std::function<void(ScriptedPeer &)> afterInit, uint16_t width = 32,
                uint16_t height = 16, int bitsPerPixel = 32)
    : server([=](ScriptedPeer &peer) {
        noneHandshake(peer);
        peer.serverInit(width, height, "desk", bitsPerPixel);
        encodings = peer.readSetEncodings();
        firstRequest = peer.readUpdateRequest();
        initRead.set_value();
        afterInit(peer);
      }),
      tunnel(server.port()),
      core(new RemoteViewerCore(&tunnel, &logger))
  {
  }
  ~ViewerSession() { finish(); }

  void start()
  {
    StringStorage peer(L"peer");
    core->start(&peer, &adapter, false);
  }
  // Waits for the script, then stops the core.
  void finish()
  {
    if (core) {
      server.waitScript();
      core->stop();
      server.join();
      core.reset();
    }
  }
  uint32_t pixel(int x, int y)
  {
    FrameBuffer copy;
    core->copyFrameBuffer(&copy);
    uint32_t v = 0;
    memcpy(&v, copy.pixelPointer(x, y), copy.getBytesPerPixel());
    return v;
  }

  // Set once the server has read the viewer's SetEncodings and first request.
  bool waitInitRead()
  {
    return initReadFuture.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
  }

  CapturingLogger logger;
  RecordingAdapter adapter;
  std::promise<void> initRead;
  std::future<void> initReadFuture = initRead.get_future();
  std::vector<int32_t> encodings;
  std::vector<int> firstRequest;
  ScriptedServer server;
  TestTunnel tunnel;
  std::unique_ptr<RemoteViewerCore> core;
};

// Builders of server messages.
namespace msg {
inline std::vector<uint8_t> u16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline std::vector<uint8_t> u32(uint32_t v)
{
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline void append(std::vector<uint8_t> *out, const std::vector<uint8_t> &more)
{
  out->insert(out->end(), more.begin(), more.end());
}
inline std::vector<uint8_t> updateHeader(uint16_t count)
{
  std::vector<uint8_t> m = {0, 0};
  append(&m, u16(count));
  return m;
}
inline std::vector<uint8_t> rectHeader(int x, int y, int w, int h, int32_t encoding)
{
  std::vector<uint8_t> m;
  append(&m, u16(x));
  append(&m, u16(y));
  append(&m, u16(w));
  append(&m, u16(h));
  append(&m, u32(static_cast<uint32_t>(encoding)));
  return m;
}
// Sends an update followed by an empty one and reads the viewer's two requests: the viewer
// asks for the next update on reading an update's header, so the second request shows that
// the first update has been processed whole. Returns the first request.
inline std::vector<int> sendUpdateAndWait(ScriptedPeer &peer, std::vector<uint8_t> update)
{
  append(&update, updateHeader(0));
  peer.send(update);
  std::vector<int> request = peer.readUpdateRequest();
  peer.readUpdateRequest();
  return request;
}
}

#endif
