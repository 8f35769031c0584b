// The viewer core's message loop against a scripted server: update requests, pseudo
// encodings, and what a hostile or broken server can and cannot make the viewer do.
#include "ViewerSession.h"
#include "rfb/common/EncodingDefs.h"
#include "tests/rfb/common/TestChannels.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace msg;

namespace {

const int32_t RAW = EncodingDefs::RAW;

bool endsWithError(ViewerSession &s, const std::wstring &text)
{
  bool ended = s.adapter.waitFor([&] { return s.adapter.ended(); });
  std::lock_guard<std::mutex> lock(s.adapter.mutex);
  return ended && s.adapter.errors.size() == 1 && s.adapter.errors[0] == text;
}

TEST(ProtocolTest, SendsEncodingsThenAFullRequest)
{
  ViewerSession s([](ScriptedPeer &) {});
  s.start();
  s.finish();
  EXPECT_EQ((std::vector<int32_t>{7, 1, 16, 5, 2, 0, -223, -224, -232, -239}), s.encodings);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 32, 16}), s.firstRequest);
}

TEST(ProtocolTest, EmptyUpdateAndLastRectStillAskForTheNextUpdate)
{
  std::vector<int> afterEmpty;
  std::vector<int> afterLastRect;
  ViewerSession s([&](ScriptedPeer &p) {
    p.send(updateHeader(0));
    afterEmpty = p.readUpdateRequest();
    // 65535 announced rectangles, ended by LastRect after one Raw rectangle.
    std::vector<uint8_t> m = updateHeader(65535);
    append(&m, rectHeader(0, 0, 1, 1, RAW));
    append(&m, {1, 2, 3, 0});
    append(&m, rectHeader(0, 0, 0, 0, EncodingDefs::LAST_RECT));
    p.send(m);
    afterLastRect = p.readUpdateRequest();
  });
  s.start();
  s.finish();
  EXPECT_EQ((std::vector<int>{1, 0, 0, 32, 16}), afterEmpty);
  EXPECT_EQ((std::vector<int>{1, 0, 0, 32, 16}), afterLastRect);
  EXPECT_TRUE(s.adapter.errors.empty());
}

TEST(ProtocolTest, DesktopSizeAsksForAFullUpdateOfTheNewSize)
{
  std::vector<int> early;
  std::vector<int> request;
  ViewerSession s([&](ScriptedPeer &p) {
    std::vector<uint8_t> m = updateHeader(1);
    append(&m, rectHeader(0, 0, 40, 20, EncodingDefs::DESKTOP_SIZE));
    p.send(m);
    // The request sent on the update's header still names the old size; the full one of the
    // new size follows without the server sending anything more.
    early = p.readUpdateRequest();
    request = p.readUpdateRequest();
  });
  s.start();
  s.finish();
  EXPECT_EQ((std::vector<int>{1, 0, 0, 32, 16}), early);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 40, 20}), request);
}

TEST(ProtocolTest, NextRequestGoesOutBeforeTheUpdateIsReadAndUpdatesMayComeBackToBack)
{
  // One raw rectangle of the whole 32 x 16 frame buffer in a single colour.
  auto wholeRaw = [](uint8_t red) {
    std::vector<uint8_t> m = rectHeader(0, 0, 32, 16, RAW);
    for (int i = 0; i < 32 * 16; i++) {
      append(&m, {0, 0, red, 0});
    }
    return m;
  };
  std::vector<int> early;
  std::vector<std::vector<int>> later;
  bool firstShown = false;
  ViewerSession s([&](ScriptedPeer &p) {
    std::vector<uint8_t> m = updateHeader(2);
    append(&m, wholeRaw(0x10));
    p.send(m);
    // The update's second rectangle has not been sent: the viewer cannot have finished it.
    early = p.readUpdateRequest();
    firstShown = s.adapter.waitFor([&] { return s.adapter.rectChanges > 0; });
    std::vector<uint8_t> rest = rectHeader(0, 0, 1, 1, RAW);
    append(&rest, {0, 0, 0x20, 0});
    // Then three whole updates in one write, the last one's colour to be shown.
    for (uint8_t red : {0x30, 0x40, 0x50}) {
      append(&rest, updateHeader(1));
      append(&rest, wholeRaw(red));
    }
    p.send(rest);
    for (int i = 0; i < 3; i++) {
      later.push_back(p.readUpdateRequest());
    }
  });
  s.start();
  ASSERT_TRUE(s.server.waitScript());
  // The window ends with the last update's picture, whole.
  EXPECT_TRUE(s.adapter.waitFor([&] {
    uint32_t corners[2] = {0, 0};
    if (s.adapter.view.getBufferSize() > 0) {
      memcpy(&corners[0], s.adapter.view.pixelPointer(0, 0), 4);
      memcpy(&corners[1], s.adapter.view.pixelPointer(31, 15), 4);
    }
    return corners[0] == 0x500000u && corners[1] == 0x500000u;
  }));
  s.finish();
  EXPECT_EQ((std::vector<int>{1, 0, 0, 32, 16}), early);
  EXPECT_TRUE(firstShown);
  // One incremental request for each update, none more.
  EXPECT_EQ(std::vector<std::vector<int>>(3, std::vector<int>{1, 0, 0, 32, 16}), later);
  EXPECT_TRUE(s.adapter.errors.empty());
}

TEST(ProtocolTest, RichCursorAndPointerPositionPaintTheWindowOnly)
{
  ViewerSession s([](ScriptedPeer &p) {
    std::vector<uint8_t> m = updateHeader(2);
    // A 2 x 2 white cursor, hot spot (1, 1), whose lower-right pixel is transparent.
    append(&m, rectHeader(1, 1, 2, 2, EncodingDefs::RICH_CURSOR));
    m.insert(m.end(), 16, 0xFF);
    append(&m, {0xC0, 0x80});
    append(&m, rectHeader(10, 5, 0, 0, EncodingDefs::POINTER_POS));
    p.send(m);
    p.readUpdateRequest();
  });
  s.start();
  auto viewPixel = [&](int x, int y) {
    uint32_t v = 0;
    memcpy(&v, s.adapter.view.pixelPointer(x, y), 4);
    return v;
  };
  EXPECT_TRUE(s.adapter.waitFor([&] {
    return s.adapter.view.getBufferSize() > 0 && viewPixel(9, 4) == 0xFFFFFFFFu &&
           viewPixel(10, 4) == 0xFFFFFFFFu && viewPixel(9, 5) == 0xFFFFFFFFu &&
           viewPixel(10, 5) == 0;
  }));
  ASSERT_TRUE(s.server.waitScript());
  EXPECT_EQ(0u, s.pixel(9, 4));
  s.finish();
  EXPECT_TRUE(s.adapter.errors.empty());
}

TEST(ProtocolTest, UnknownServerMessageEndsTheConnection)
{
  // Type 7 followed by bytes that would read as a Bell: the viewer must not take them for one.
  ViewerSession s([](ScriptedPeer &p) { p.send(std::vector<uint8_t>{7, 2, 2}); });
  s.start();
  EXPECT_TRUE(endsWithError(s, L"Server to client message: 7 is not supported"));
  s.finish();
  EXPECT_EQ(0, s.adapter.bells);
}

TEST(ProtocolTest, ProtocolErrorsEndTheConnection)
{
  struct Case { std::vector<uint8_t> message; std::wstring error; };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> m = updateHeader(1);
    append(&m, rectHeader(30, 0, 4, 4, RAW));
    cases.push_back({m, L"Error in protocol: incorrect size of rectangle"});
  }
  {
    std::vector<uint8_t> m = updateHeader(1);
    append(&m, rectHeader(0, 0, 4, 4, EncodingDefs::CACHED_RECT));
    append(&m, u32(3));
    cases.push_back({m, L"PixelFormat is not match!"});
  }
  {
    std::vector<uint8_t> m = updateHeader(1);
    append(&m, rectHeader(0, 0, 4, 4, 6));
    cases.push_back({m, L"Pseudo encoding 6 is not supported"});
  }
  {
    std::vector<uint8_t> m = updateHeader(1);
    append(&m, rectHeader(0, 0, 4, 4, 101));
    cases.push_back({m, L"Decoder \"101\" isn't exist"});
  }
  {
    // ZRLE data far longer than any 4 x 4 rectangle needs: refused before it is allocated.
    std::vector<uint8_t> m = updateHeader(1);
    append(&m, rectHeader(0, 0, 4, 4, EncodingDefs::ZRLE));
    append(&m, u32(0xFFFFFFF0u));
    cases.push_back({m, L"Error in protocol: too much data in zrle-decoder"});
  }
  {
    std::vector<uint8_t> m = updateHeader(1);
    append(&m, rectHeader(0, 0, 4, 4, EncodingDefs::HEXTILE));
    append(&m, {0});
    cases.push_back({m, L"Server error in HexTile encoding: background color not accepted"});
  }
  for (const Case &c : cases) {
    ViewerSession s([&](ScriptedPeer &p) { p.send(c.message); });
    s.start();
    EXPECT_TRUE(endsWithError(s, c.error)) << std::string(c.error.begin(), c.error.end());
  }
}

TEST(ProtocolTest, ZeroWidthRectanglesDecodeToNothing)
{
  std::vector<int> request;
  ViewerSession s([&](ScriptedPeer &p) {
    std::vector<uint8_t> m = updateHeader(3);
    append(&m, rectHeader(32, 0, 0, 16, RAW));
    append(&m, rectHeader(0, 16, 32, 0, RAW));
    append(&m, rectHeader(5, 5, 0, 0, EncodingDefs::HEXTILE));
    request = sendUpdateAndWait(p, m);
  });
  s.start();
  s.finish();
  EXPECT_EQ((std::vector<int>{1, 0, 0, 32, 16}), request);
  EXPECT_TRUE(s.adapter.errors.empty());
}

TEST(ProtocolTest, OversizedFrameBufferIsRefusedBeforeAllocation)
{
  ScriptedServer server([](ScriptedPeer &p) {
    noneHandshake(p);
    p.serverInit(65535, 65535);
  });
  TestTunnel tunnel(server.port());
  RecordingAdapter adapter;
  RemoteViewerCore core(&tunnel, nullptr);
  StringStorage peer(L"peer");
  core.start(&peer, &adapter, false);
  ASSERT_TRUE(adapter.waitFor([&] { return adapter.ended(); }));
  core.stop();
  ASSERT_EQ(1u, adapter.errors.size());
  EXPECT_EQ(0u, adapter.errors[0].find(L"Failed to set property frame buffer. Dimension: "
                                       L"(65535, 65535)"));
}

// A recorded server conversation replayed through a channel of the caller's own, on the
// caller's thread: the window hears of each message's changes from that thread, and the core
// ends when the bytes do.
class ReplayTunnel : public ViewerTunnel
{
public:
  explicit ReplayTunnel(std::string bytes) : m_bytes(std::move(bytes)) {}
  Channel *openChannel(const StringStorage *) override
  {
    channel = new ScriptedChannel(m_bytes, 5);
    return channel;
  }
  void closeChannel(const StringStorage *) override {}
  ScriptedChannel *channel = nullptr;

private:
  std::string m_bytes;
};

std::string recordedSession(uint16_t width, uint16_t height)
{
  std::vector<uint8_t> m;
  for (char c : std::string("RFB 003.008\n")) {
    m.push_back(static_cast<uint8_t>(c));
  }
  append(&m, {1, 1, 0, 0, 0, 0});
  append(&m, {static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
              static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height)});
  append(&m, {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0, 0, 0, 0, 4});
  append(&m, {'d', 'e', 's', 'k'});
  append(&m, updateHeader(1));
  append(&m, rectHeader(1, 0, 2, 1, RAW));
  append(&m, {0x11, 0x22, 0x33, 0, 0x44, 0x55, 0x66, 0});
  append(&m, {2});  // Bell
  return std::string(m.begin(), m.end());
}

TEST(ProtocolTest, RunOnCallingThreadReplaysASessionWithoutThreads)
{
  ReplayTunnel tunnel(recordedSession(4, 2));
  RecordingAdapter adapter;
  RemoteViewerCore core(&tunnel, nullptr);
  StringStorage peer(L"peer");
  core.runOnCallingThread(&peer, &adapter, true);
  // Everything has happened by the time the call returns.
  EXPECT_EQ(1, adapter.bells);
  EXPECT_EQ(1u, adapter.disconnects.size());
  EXPECT_TRUE(adapter.errors.empty());
  ASSERT_EQ(1, adapter.formatChanges);
  uint32_t shown[2];
  memcpy(shown, adapter.view.pixelPointer(1, 0), sizeof(shown));
  EXPECT_EQ(0x00332211u, shown[0]);
  EXPECT_EQ(0x00665544u, shown[1]);
  // Version, security type, shared flag, SetEncodings, then a request after the update.
  const std::string &sent = tunnel.channel->written;
  EXPECT_EQ(0, sent.compare(0, 14, std::string("RFB 003.008\n\x01\x01", 14)));
  EXPECT_EQ('\x03', sent[sent.size() - 10]);
  EXPECT_THROW(core.start(&peer, &adapter, false), Exception);
  core.stop();
}

TEST(ProtocolTest, FrameBufferLimitCanBeLowered)
{
  ReplayTunnel tunnel(recordedSession(4, 2));
  RecordingAdapter adapter;
  RemoteViewerCore core(&tunnel, nullptr);
  core.setFrameBufferLimit(7);
  StringStorage peer(L"peer");
  core.runOnCallingThread(&peer, &adapter, false);
  ASSERT_EQ(1u, adapter.errors.size());
  EXPECT_EQ(0u, adapter.errors[0].find(L"Failed to set property frame buffer. Dimension: (4, 2)"));
}

TEST(ProtocolTest, HugeLengthsFromThePeerAllocateNothing)
{
  // Each message claims gigabytes and then the server goes away: the viewer must end with a
  // disconnect, without trying to allocate what was claimed.
  std::vector<std::vector<uint8_t>> messages;
  {
    std::vector<uint8_t> m = {3, 0, 0, 0};
    append(&m, u32(0xFFFFFFFFu));
    append(&m, {'a', 'b'});
    messages.push_back(m);  // cut text
  }
  {
    std::vector<uint8_t> m = updateHeader(1);
    append(&m, rectHeader(0, 0, 65535, 65535, EncodingDefs::RICH_CURSOR));
    append(&m, {1, 2, 3});
    messages.push_back(m);  // cursor
  }
  for (const auto &message : messages) {
    ViewerSession s([&](ScriptedPeer &p) {
      p.send(message);
      p.close();
    });
    s.start();
    EXPECT_TRUE(s.adapter.waitFor([&] { return !s.adapter.disconnects.empty(); }));
    EXPECT_TRUE(s.adapter.errors.empty());
  }
}

TEST(ProtocolTest, LongDesktopNameIsCutAndDrained)
{
  std::string name(100000, 'n');
  std::vector<int32_t> encodings;
  ScriptedServer server([&](ScriptedPeer &p) {
    noneHandshake(p);
    p.serverInit(8, 8, name);
    encodings = p.readSetEncodings();
  });
  TestTunnel tunnel(server.port());
  RecordingAdapter adapter;
  RemoteViewerCore core(&tunnel, nullptr);
  StringStorage peer(L"peer");
  core.start(&peer, &adapter, false);
  EXPECT_TRUE(adapter.waitFor([&] { return adapter.connected; }));
  EXPECT_TRUE(server.waitScript());
  EXPECT_EQ(10u, encodings.size());
  EXPECT_EQ(RemoteViewerCore::MAX_DESKTOP_NAME_LENGTH, core.getRemoteDesktopName().getLength());
  core.stop();
}

TEST(ProtocolTest, BellCutTextAndColourMapReachTheAdapter)
{
  ViewerSession s([](ScriptedPeer &p) {
    std::vector<uint8_t> m = {1, 0, 0, 0, 0, 2};
    m.resize(m.size() + 12, 0x55);  // two colours, dropped
    append(&m, {2});
    append(&m, {3, 0, 0, 0});
    append(&m, u32(9));
    append(&m, {'s', 'e', 'c', 'r', 'e', 't', ' ', 0xC3, 0xA4});
    p.send(m);
  });
  s.start();
  EXPECT_TRUE(s.adapter.waitFor([&] { return !s.adapter.cutTexts.empty(); }));
  s.finish();
  EXPECT_EQ(1, s.adapter.bells);
  EXPECT_EQ(L"secret \u00e4", s.adapter.cutTexts[0]);
  EXPECT_TRUE(s.adapter.errors.empty());
  // Clipboard contents never reach the log.
  EXPECT_FALSE(s.logger.contains(L"secret"));
}

TEST(ProtocolTest, KeyAndPointerEventsAreSentWholeAndKeysAreNotLogged)
{
  std::vector<uint8_t> key;
  std::vector<uint8_t> pointer;
  ViewerSession s([&](ScriptedPeer &p) {
    key = p.expect(8);
    pointer = p.expect(6);
  });
  // Before the handshake has finished nothing is sent.
  s.core->sendKeyboardEvent(true, 0x61);
  s.start();
  ASSERT_TRUE(s.adapter.waitFor([&] { return s.adapter.connected; }));
  ASSERT_TRUE(s.waitInitRead());
  s.core->sendKeyboardEvent(true, 0x12345);
  Point position(300, 7);
  s.core->sendPointerEvent(5, &position);
  s.finish();
  EXPECT_EQ((std::vector<uint8_t>{4, 1, 0, 0, 0, 1, 0x23, 0x45}), key);
  EXPECT_EQ((std::vector<uint8_t>{5, 5, 1, 44, 0, 7}), pointer);
  EXPECT_FALSE(s.logger.contains(L"74565"));
  EXPECT_FALSE(s.logger.contains(L"12345"));
}

TEST(ProtocolTest, StopWhileReadingDisconnectsAndLaterSendsDoNothing)
{
  ViewerSession s([](ScriptedPeer &) {});
  s.start();
  ASSERT_TRUE(s.adapter.waitFor([&] { return s.adapter.connected; }));
  ASSERT_TRUE(s.server.waitScript());
  s.core->stop();
  EXPECT_EQ(1, s.tunnel.closed.load());
  {
    std::lock_guard<std::mutex> lock(s.adapter.mutex);
    EXPECT_EQ(1u, s.adapter.disconnects.size());
  }
  // The gates are gone: sending now must be a no-op, not a use of freed gates.
  s.core->sendKeyboardEvent(true, 0x61);
  Point position(1, 1);
  s.core->sendPointerEvent(0, &position);
  s.core->stop();
}

TEST(ProtocolTest, PeerClosingEndsWithDisconnect)
{
  ViewerSession s([](ScriptedPeer &p) { p.close(); });
  s.start();
  EXPECT_TRUE(s.adapter.waitFor([&] { return !s.adapter.disconnects.empty(); }));
  s.finish();
  EXPECT_TRUE(s.adapter.errors.empty());
}

TEST(ProtocolTest, StartChecksAdapterChannelAndSecondStart)
{
  TestTunnel noChannel(0);
  RecordingAdapter adapter;
  StringStorage peer(L"peer");
  {
    RemoteViewerCore core(&noChannel, nullptr);
    try {
      core.start(&peer, nullptr, false);
      FAIL();
    } catch (const Exception &e) {
      EXPECT_STREQ(L"Remote viewer core is not started: adapter is 0", e.getMessage());
    }
    EXPECT_EQ(0, noChannel.opened.load());
    // A tunnel that yields no channel: start fails, nothing is used.
    EXPECT_THROW(core.start(&peer, &adapter, false), Exception);
    EXPECT_EQ(1, noChannel.opened.load());
  }
  ViewerSession s([](ScriptedPeer &) {});
  s.start();
  try {
    s.start();
    FAIL();
  } catch (const Exception &e) {
    EXPECT_STREQ(L"Remote viewer core is already started", e.getMessage());
  }
}

}
