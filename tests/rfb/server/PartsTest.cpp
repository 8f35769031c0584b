/*
 * Tests single pieces of the server, from plain objects up to live connections. The option,
 * update-keeper and event-log tests call an object directly and check what it returns or logs. The
 * tunnel and waiting-request tests run a ServerHarness with a raw socket as the viewer. The server
 * reacts in its own time there, so they poll the manager with a deadline of 15 seconds before they
 * check the outcome.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "PeerProtocol.h"
#include "ServerHarness.h"
#include "rfb/server/EncodeOptions.h"
#include "rfb/server/RfbServer.h"
#include "rfb/server/UpdateKeeper.h"
#include "rfb/server/WinEventLogWriter.h"

using namespace PeerProtocol;

TEST(RfbServerEncodeOptions, SetEncodingsTable)
{
  struct Case
  {
    std::vector<int32_t> codes;
    int preferred;
    bool tight, zrle, copyRect, desktopSize;
    int level, quality;
  };
  // CopyRect (1) is just a flag, so the list starting 1, 5 prefers 5. Codes -256 to -247 stand for
  // compression levels 0 to 9 and -32 to -23 for quality levels 0 to 9. The later of two counts:
  // -250 (level 6) followed by -254 (level 2) gives 2. A list with no supported encoding falls
  // back to 0, Raw.
  const Case cases[] = {
    {{16, 7, 0}, 16, true, true, false, false, 6, -1},
    {{-250, -254}, 0, false, false, false, false, 2, -1},
    {{1, 5, -223, -32, -23}, 5, false, false, true, true, 6, 9},
    {{3, 4, 6, 99, -1000}, 0, false, false, false, false, 6, -1},
    {{}, 0, false, false, false, false, 6, -1},
  };
  for (const Case &c : cases) {
    EncodeOptions o;
    o.setEncodings(c.codes);
    EXPECT_EQ(c.preferred, o.getPreferredEncoding());
    EXPECT_EQ(c.tight, o.encodingEnabled(7));
    EXPECT_EQ(c.zrle, o.encodingEnabled(16));
    EXPECT_EQ(c.copyRect, o.copyRectEnabled());
    EXPECT_EQ(c.desktopSize, o.desktopSizeEnabled());
    // The argument is what comes back when the viewer named no level, hence the 6 and the -1 in
    // the table.
    EXPECT_EQ(c.level, o.getCompressionLevel(6));
    EXPECT_EQ(c.quality, o.getJpegQualityLevel(-1));
    // Raw stays enabled even when the list leaves it out or is empty.
    EXPECT_TRUE(o.encodingEnabled(0));
  }
}

TEST(RfbServerUpdateKeeper, CopyCarriesPendingChangesAndASecondCopyBecomesChanges)
{
  UpdateKeeper keeper(Rect(0, 0, 100, 100));
  keeper.addChangedRect(Rect(10, 10, 20, 20));
  // Move the area (0, 0)-(50, 50) to (30, 40): the pending change moves along.
  keeper.addCopyRect(Rect(30, 40, 80, 90), Point(0, 0));
  UpdateContainer u;
  keeper.getUpdateContainer(&u);
  EXPECT_TRUE(u.copiedRegion.equals(&static_cast<const Region &>(Region(Rect(30, 40, 80, 90)))));
  EXPECT_EQ(Point(0, 0), u.copySrc);
  // The viewer's pixels at (10, 10)-(20, 20) are already stale when it copies them, so the stale
  // spot also lands 30 to the right and 40 down. Both places have to be painted.
  Region expected(Rect(10, 10, 20, 20));
  Region movedChange(Rect(40, 50, 50, 60));
  expected.add(&movedChange);
  EXPECT_TRUE(u.changedRegion.equals(&expected));

  // A copy whose source leaves the border is trimmed; the rest of its destination changes.
  keeper.addCopyRect(Rect(0, 0, 40, 40), Point(80, 0));
  // The source would span x from 80 to 120 but the border ends at 100, so 20 columns can be
  // copied. The changes of the first step are absent because the previous call took them out of
  // the keeper.
  keeper.getUpdateContainer(&u);
  EXPECT_TRUE(u.copiedRegion.equals(&static_cast<const Region &>(Region(Rect(0, 0, 20, 40)))));
  EXPECT_TRUE(u.changedRegion.equals(&static_cast<const Region &>(Region(Rect(20, 0, 40, 40)))));

  // Two copies before anyone looks: both become changes.
  keeper.addCopyRect(Rect(0, 0, 10, 10), Point(50, 50));
  keeper.addCopyRect(Rect(60, 60, 70, 70), Point(0, 0));
  keeper.getUpdateContainer(&u);
  EXPECT_TRUE(u.copiedRegion.isEmpty());
  Region both(Rect(0, 0, 10, 10));
  Region second(Rect(60, 60, 70, 70));
  both.add(&second);
  EXPECT_TRUE(u.changedRegion.equals(&both));
  EXPECT_FALSE(keeper.checkForUpdates(Region(Rect(0, 0, 100, 100))));
}

TEST(RfbServerEventLog, ReportsNothingOnLinuxAndSaysSo)
{
  CapturingLogger logger;
  LogWriter log(&logger);
  WinEventLogWriter writer(&log);
  StringStorage peer(L"alice");
  writer.onAuthenticated(&peer);
  writer.enable();
  EXPECT_FALSE(writer.isEnabled());
  writer.onAuthFailed(&peer);
  EXPECT_TRUE(logger.contains(L"not available"));
}

// The server takes each tunnel socket over: its client deletes it when the connection ends,
// before the manager counts the client gone. A failure is logged.
TEST(RfbServerTunnelSocket, TheClientDeletesItsSocketAndAFailureIsLogged)
{
  ServerHarness server;
  RfbServer rfbServer(L"0.0.0.0", 5900, server.manager.get(), &server.log);
  EXPECT_TRUE(server.logger.contains(L"Rfb server started at 0.0.0.0:5900"));
  rfbServer.onTunnelSocket(nullptr, "alice");
  EXPECT_TRUE(server.logger.contains(
    L"Failed to process incoming rfb connection with following reason: \"No channel"));
  EXPECT_EQ(0, server.manager->pendingClientCount());

  const struct
  {
    const char *peer;
    bool served; // else refused as a non-member
  } cases[] = {{"alice", true}, {"mallory", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.peer);
    std::atomic<int> deleted{0};
    SocketChannel *socket = nullptr;
    int peerFd = -1;
    SocketChannel::makePair(&socket, &peerFd, &deleted);
    ASSERT_NE(nullptr, socket);
    rfbServer.onTunnelSocket(socket, c.peer);
    RawPeer peer(peerFd);
    EXPECT_EQ("RFB 003.008\n", peer.read(12));
    peer.send("RFB 003.008\n");
    if (c.served) {
      EXPECT_EQ(3u, peer.read(3).size());
      EXPECT_EQ(0, deleted.load());
      peer.closeNow();
    } else {
      EXPECT_TRUE(peer.closedByServer());
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The server notices the closed connection in its own time. A client may be counted as pending
    // or as authorised, so both counts have to reach zero.
    while ((server.manager->pendingClientCount() > 0 ||
            server.manager->authorisedClientCount() > 0) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_EQ(0, server.manager->pendingClientCount());
    EXPECT_EQ(1, deleted.load());
  }
}

TEST(RfbServerUpdates, AWaitingRequestIsReportedToTheDesktop)
{
  ServerHarness server(64, 48);
  std::unique_ptr<RawPeer> peer = handshake(&server);
  ASSERT_TRUE(answersRequests(peer.get()));
  // The first answer re-shaped the picture; the whole of it follows on the next request.
  peer->send(std::string("\x03\x01\x00\x00\x00\x00\x00\x40\x00\x30", 10));
  ASSERT_TRUE(readRawUpdate(peer.get()));
  // The whole picture has been sent and no request is open.
  EXPECT_FALSE(server.manager->anyClientAwaitsUpdate());
  // An incremental request with nothing new waits for the desktop.
  peer->send(std::string("\x03\x01\x00\x00\x00\x00\x00\x40\x00\x30", 10));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!server.manager->anyClientAwaitsUpdate() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(server.manager->anyClientAwaitsUpdate());
  server.desktop()->fill(Rect(0, 0, 8, 8), 0x00FF0000);
  server.desktop()->commit(Rect(0, 0, 8, 8));
  // No new request is sent here: the commit has to answer the one already waiting.
  EXPECT_TRUE(readRawUpdate(peer.get()));
}
