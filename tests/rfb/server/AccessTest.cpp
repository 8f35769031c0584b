#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "PeerProtocol.h"
#include "ServerHarness.h"

using namespace PeerProtocol;

namespace {

// A refused attempt by a non-member; true when the refusal text came.
bool refusedAttempt(ServerHarness *server, const char *peerName)
{
  std::unique_ptr<RawPeer> peer = server->connect(peerName);
  peer->read(12);
  peer->send("RFB 003.008\n");
  const std::string expected = refusal(false, "Your connection has been rejected");
  return peer->read(expected.size()) == expected && peer->closedByServer();
}

// Sends a key with the client's own value, then waits for the answer to a request: the
// dispatcher has then handled the key.
void sendKeyAndSync(RawPeer *peer, uint32_t keySym)
{
  peer->send(std::string("\x04\x01\x00\x00", 4) + u32(keySym));
  peer->send(std::string("\x03\x00\x00\x00\x00\x00\x00\x04\x00\x04", 10));
  EXPECT_TRUE(readRawUpdate(peer));
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 15000)
{
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

} // namespace

TEST(RfbServerAccess, BanAfterElevenRefusalsUntilTheFirstIsThirtySecondsOld)
{
  ServerHarness server;
  const uint64_t start = server.now;
  for (int i = 0; i < 11; i++) {
    server.now = start + i * 100;
    ASSERT_TRUE(refusedAttempt(&server, "mallory")) << i;
  }
  EXPECT_EQ(11, server.accessChecks);
  EXPECT_EQ(11, server.events.failed);

  // Banned: refused before the access check is asked.
  server.now = start + 29999;
  EXPECT_TRUE(refusedAttempt(&server, "mallory"));
  EXPECT_EQ(11, server.accessChecks);
  // Others are not affected.
  EXPECT_TRUE(refusedAttempt(&server, "eve"));
  EXPECT_EQ(12, server.accessChecks);

  // The first refusal is 30 s old: the entry goes, the check is asked again.
  server.now = start + 30000;
  EXPECT_TRUE(refusedAttempt(&server, "mallory"));
  EXPECT_EQ(13, server.accessChecks);

  // A member who logs in clears its own entry.
  server.members.insert("mallory");
  std::unique_ptr<RawPeer> peer = handshake(&server, "mallory");
  EXPECT_TRUE(answersRequests(peer.get()));
  EXPECT_TRUE(server.manager->hasDesktop());
  EXPECT_EQ(1, server.factory.made);
}

TEST(RfbServerAccess, DesktopExistsExactlyWhileAClientIsAuthorised)
{
  ServerHarness server;
  EXPECT_FALSE(server.manager->hasDesktop());
  std::unique_ptr<RawPeer> first = handshake(&server, "alice");
  ASSERT_TRUE(answersRequests(first.get()));
  std::unique_ptr<RawPeer> second = handshake(&server, "bob");
  ASSERT_TRUE(answersRequests(second.get()));
  EXPECT_EQ(1, server.factory.made);
  EXPECT_EQ(2, server.manager->authorisedClientCount());

  first.reset();
  ASSERT_TRUE(waitUntil([&] { return server.manager->authorisedClientCount() == 1; }));
  EXPECT_TRUE(server.manager->hasDesktop());
  second.reset();
  ASSERT_TRUE(waitUntil([&] { return !server.manager->hasDesktop(); }));
  EXPECT_EQ(0, server.manager->authorisedClientCount());

  std::unique_ptr<RawPeer> third = handshake(&server, "carol");
  ASSERT_TRUE(answersRequests(third.get()));
  EXPECT_EQ(2, server.factory.made);
}

// The test's handle names a desktop only while the server keeps it: reading input through it
// after the last viewer left would read freed memory.
TEST(RfbServerAccess, TheTestsHandleLetsGoOfADeletedDesktop)
{
  ServerHarness server;
  std::unique_ptr<RawPeer> first = handshake(&server, "alice");
  ASSERT_TRUE(answersRequests(first.get()));
  server.manager->setViewOnlyForPeer("alice", false);
  sendKeyAndSync(first.get(), 0x61);
  ASSERT_NE(nullptr, server.desktop());
  EXPECT_EQ(1u, server.desktop()->keys().size());
  first.reset();
  // The manager lets go of its desktop, then deletes it: the handle is clear once it has gone.
  if (!waitUntil([&] { return !server.manager->hasDesktop() && !server.desktop(); })) {
    ADD_FAILURE() << "the handle still names the deleted desktop";
    if (TestDesktop *gone = server.desktop()) {
      EXPECT_EQ(1u, gone->keys().size());
    }
  }

  // The next viewer gets a new desktop, and the handle names it.
  std::unique_ptr<RawPeer> second = handshake(&server, "alice");
  ASSERT_TRUE(answersRequests(second.get()));
  server.manager->setViewOnlyForPeer("alice", false);
  sendKeyAndSync(second.get(), 0x62);
  ASSERT_NE(nullptr, server.desktop());
  ASSERT_EQ(1u, server.desktop()->keys().size());
  EXPECT_EQ(0x62u, server.desktop()->keys()[0].first);
  EXPECT_EQ(2, server.factory.made);
  second.reset();
  server.manager.reset();
  EXPECT_EQ(nullptr, server.desktop());

  // A factory may go before the desktop it made.
  Desktop *outlived;
  {
    TestDesktopFactory factory(8, 8);
    outlived = factory.makeDesktop(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(outlived, factory.current());
  }
  delete outlived;
}

// A desktop that reports from its own thread while it is being made, and waits for that report
// before it is complete (as a screen driver that delivers its first picture does); a second
// peer authorised meanwhile waits for that same desktop.
TEST(RfbServerAccess, ADesktopMayReportFromItsOwnThreadWhileItIsMade)
{
  ServerHarness server;
  std::promise<void> making, reported;
  std::thread reporter;
  bool reportedInTime = false;
  bool secondWaited = false;
  server.factory.prepare = [&](TestDesktop *desktop) {
    if (server.factory.made > 0) {
      return;
    }
    making.set_value();
    reporter = std::thread([&server, &reported, desktop] {
      desktop->fill(Rect(0, 0, 8, 8), 0x00FF0000);
      desktop->commit(Rect(0, 0, 8, 8));
      server.manager->anyClientAwaitsUpdate();
      StringStorage text(L"first");
      server.manager->onLocalClipboardChanged(&text);
      reported.set_value();
    });
    reportedInTime =
      reported.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    secondWaited =
      waitUntil([&] { return server.manager->authorisedClientCount() == 2; }, 10000);
  };
  auto first = std::async(std::launch::async, [&] { return handshake(&server, "alice"); });
  making.get_future().wait();
  std::unique_ptr<RawPeer> second = handshake(&server, "bob");
  std::unique_ptr<RawPeer> alice = first.get();
  reporter.join();
  EXPECT_TRUE(reportedInTime);
  EXPECT_TRUE(secondWaited);
  EXPECT_EQ(1, server.factory.made);
  EXPECT_TRUE(answersRequests(alice.get()));
  EXPECT_TRUE(answersRequests(second.get()));
}

TEST(RfbServerAccess, DestroyingTheManagerClosesTheChannelsOfConnectedClients)
{
  ServerHarness server;
  std::unique_ptr<RawPeer> served = handshake(&server, "alice");
  ASSERT_TRUE(answersRequests(served.get()));
  // One client stuck in its handshake: it never answers the version.
  std::unique_ptr<RawPeer> silent = server.connect("bob");
  ASSERT_EQ(12u, silent->read(12).size());
  // Both peers stay open; only the manager's drop can end their clients.
  server.manager.reset();
  EXPECT_TRUE(served->closedByServer(1000));
  EXPECT_TRUE(silent->closedByServer(1000));
}

TEST(RfbServerAccess, DropAllClientsClosesTheirChannels)
{
  ServerHarness server;
  std::unique_ptr<RawPeer> peer = handshake(&server, "alice");
  ASSERT_TRUE(answersRequests(peer.get()));
  server.manager->dropAllClients();
  EXPECT_TRUE(peer->closedByServer());
  EXPECT_TRUE(waitUntil([&] { return !server.manager->hasDesktop(); }));
}

// Clients of three peers connect while control is switched from another thread; every
// switch reaches exactly the clients of its peer, whether they were still in their handshake
// or already serving.
TEST(RfbServerAccess, ControlGrantsReachExactlyTheRightClients)
{
  for (int round = 0; round < 8; round++) {
    SCOPED_TRACE(round);
    ServerHarness server(32, 16);
    const char *names[] = {"alice", "bob", "carol"};
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 6; i++) {
      peers.push_back(server.connect(names[i % 3]));
    }
    std::vector<std::thread> viewers;
    for (int i = 0; i < 6; i++) {
      viewers.emplace_back([&, i] {
        RawPeer *peer = peers[i].get();
        peer->read(12);
        peer->send("RFB 003.008\n");
        peer->read(3);
        peer->sendU8(1);
        peer->readU32();
        peer->sendU8(1);
        readServerInit(peer);
        answersRequests(peer);
      });
    }
    // Switch while the handshakes run: the last word per peer must hold.
    for (int k = 0; k < 20; k++) {
      server.manager->setViewOnlyForPeer("alice", k % 2 == 1);
      server.manager->setViewOnlyForPeer("bob", k % 2 == 0);
      if (k == round) {
        server.manager->setViewOnlyForPeer("", true);
      }
    }
    server.manager->setViewOnlyForPeer("alice", false);
    server.manager->setViewOnlyForPeer("bob", true);
    server.manager->setViewOnlyForPeer("nobody", false);
    for (std::thread &t : viewers) {
      t.join();
    }
    for (int i = 0; i < 6; i++) {
      sendKeyAndSync(peers[i].get(), 0x100 + i);
    }
    std::vector<uint32_t> reached;
    for (auto &key : server.desktop()->keys()) {
      reached.push_back(key.first);
    }
    std::sort(reached.begin(), reached.end());
    EXPECT_EQ(std::vector<uint32_t>({0x100, 0x103}), reached);

    // A grant for all reaches everyone; a withdrawal for one peer leaves the others.
    server.manager->setViewOnlyForPeer("", false);
    server.manager->setViewOnlyForPeer("carol", true);
    for (int i = 0; i < 6; i++) {
      sendKeyAndSync(peers[i].get(), 0x200 + i);
    }
    reached.clear();
    for (auto &key : server.desktop()->keys()) {
      if (key.first >= 0x200) {
        reached.push_back(key.first);
      }
    }
    std::sort(reached.begin(), reached.end());
    EXPECT_EQ(std::vector<uint32_t>({0x200, 0x201, 0x203, 0x204}), reached);
  }
}

TEST(RfbServerAccess, AReconnectedPeerStartsViewOnly)
{
  ServerHarness server;
  std::unique_ptr<RawPeer> peer = handshake(&server, "alice");
  ASSERT_TRUE(answersRequests(peer.get()));
  server.manager->setViewOnlyForPeer("alice", false);
  sendKeyAndSync(peer.get(), 1);
  peer.reset();
  ASSERT_TRUE(waitUntil([&] { return server.manager->authorisedClientCount() == 0; }));
  peer = handshake(&server, "alice");
  ASSERT_TRUE(answersRequests(peer.get()));
  sendKeyAndSync(peer.get(), 2);
  auto keys = server.desktop()->keys();
  EXPECT_TRUE(keys.empty());
}
