// Desktop tunnels between two testbed accounts through the real XMPP server,
// over loopback host candidates or forced through the testbed's TURN server.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "kit/base/fakeclock.h"
#include "kit/base/timeutils.h"
#include "kit/p2p/portallocator.h"
#include "kit/p2p/sessionmanager.h"
#include "kit/p2p/tunnelsessionclient.h"
#include "tests/kit/p2p/udpdelay.h"
#include "tests/vncjingle/tunnelpeer.h"

namespace {

uint8_t PatternAt(uint32_t seed, size_t p) {
  return static_cast<uint8_t>(((p * 2654435761u) >> 13) + seed + (p >> 17));
}

uint64_t Fnv(uint64_t h, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

// Writes |total| pattern bytes; returns the hash of what was written.
uint64_t WriteAll(VncJingleSocket* s, size_t total, uint32_t seed) {
  std::vector<uint8_t> buf(48 * 1024);
  uint64_t h = 1469598103934665603ull;
  for (size_t off = 0; off < total;) {
    size_t n = std::min(buf.size(), total - off);
    for (size_t i = 0; i < n; ++i) buf[i] = PatternAt(seed, off + i);
    h = Fnv(h, buf.data(), n);
    s->write(buf.data(), n);
    off += n;
  }
  return h;
}

// Reads |total| bytes; returns their hash, or 0 when the socket ended first.
uint64_t ReadAll(VncJingleSocket* s, size_t total) {
  std::vector<uint8_t> buf(40 * 1024);
  uint64_t h = 1469598103934665603ull;
  for (size_t off = 0; off < total;) {
    ptrdiff_t n = s->read(buf.data(), std::min(buf.size(), total - off));
    if (n <= 0) return 0;
    h = Fnv(h, buf.data(), static_cast<size_t>(n));
    off += static_cast<size_t>(n);
  }
  return h;
}

// Live threads of this process with the given name.
int ThreadsNamed(const std::string& name) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = dir ? readdir(dir) : nullptr) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    count += line == name;
  }
  if (dir) closedir(dir);
  return count;
}

// Reads what is left of a tunnel: nothing, only -1 once it has ended. Blocks
// until then.
bool Ended(VncJingleSocket* s) {
  uint8_t b = 0;
  return s->read(&b, 1) == -1;
}

// A tunnel that has not ended within 30 s fails the test and is closed, so
// the test goes on.
void ExpectEnded(VncJingleSocket* s) {
  auto ended = std::async(std::launch::async, [s] { return Ended(s); });
  if (ended.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the tunnel did not end";
    s->close();
  }
  EXPECT_TRUE(ended.get());
}

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TESTBED(info_);
  }

  // |sharer| shares and knows |viewer| as a member; the viewer opens a tunnel.
  void Open(uint32_t flags, std::unique_ptr<VncJingleSocket>* out_viewer,
            std::unique_ptr<VncJingleSocket>* out_sharer) {
    ASSERT_TRUE(sharer_->Login());
    ASSERT_TRUE(viewer_->Login());
    sharer_->InitMedia(flags);
    viewer_->InitMedia(flags);
    const std::string viewer_jid = viewer_->jid();
    sharer_->On<void>([&] {
      sharer_->call()->AddMember(viewer_jid, this);
      sharer_->call()->SetDesktopShared(true);
    });
    const std::string sharer_jid = sharer_->jid();
    out_viewer->reset(viewer_->On<VncJingleSocket*>(
        [&] { return viewer_->call()->ConnectVncTunnel(sharer_jid); }));
    ASSERT_TRUE(*out_viewer);
    out_sharer->reset(sharer_->NextDesktopSocket(30));
    ASSERT_TRUE(*out_sharer);
  }

  void CarryBothWays(VncJingleSocket* a, VncJingleSocket* b, size_t total) {
    auto wa = std::async(std::launch::async, [&] { return WriteAll(a, total, 7); });
    auto wb = std::async(std::launch::async, [&] { return WriteAll(b, total, 9); });
    auto ra = std::async(std::launch::async, [&] { return ReadAll(a, total); });
    uint64_t read_b = ReadAll(b, total);
    EXPECT_EQ(wa.get(), read_b);
    EXPECT_EQ(wb.get(), ra.get());
  }

  // Every live tunnel of both peers runs over a pair of |type| candidates
  // (asked once bytes have crossed: ICE has chosen its pair by then).
  void ExpectPairsOfType(const std::string& type) {
    for (TunnelPeer* p : {sharer_.get(), viewer_.get()}) {
      SCOPED_TRACE(p->user());
      auto pairs = p->SelectedPairs();
      ASSERT_FALSE(pairs.empty());
      for (const auto& pair : pairs) {
        EXPECT_EQ(type, pair.first);
        EXPECT_EQ(type, pair.second);
      }
    }
  }

  size_t Tunnels(TunnelPeer* p) {
    return p->On<size_t>([p] { return p->call()->tunnel_session_client()->tunnel_count(); });
  }
  size_t Sessions(TunnelPeer* p) {
    return p->On<size_t>([p] { return p->call()->session_manager()->session_count(); });
  }
  // Waits until everything the peer's signalling thread has queued has run.
  void Settle(TunnelPeer* p) {
    std::promise<void> done;
    p->thread()->PostTask([&done] { done.set_value(); });
    done.get_future().wait();
  }

  // The outgoing tunnels' threads left, once they had time to end: a thread
  // goes after its session and socket, when its agent has freed its TURN
  // allocation, and the viewer's session lets go of it when the sharer's
  // terminate has arrived through the server, which a slow machine may
  // still be carrying. Waits for that, within a bound.
  // Waits for the count to come down to |kept|, the threads still held by
  // live sockets.
  int TunnelThreadsLeft(TunnelPeer* viewer, int kept = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Settle(viewer);
    while (ThreadsNamed("tunnel") > kept && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Settle(viewer);
    }
    return ThreadsNamed("tunnel");
  }

  // The sharer stops sharing: its accepted tunnel ends, and the viewer's
  // end with it.
  void EndAllAtTheSharer(std::unique_ptr<VncJingleSocket>& v, std::unique_ptr<VncJingleSocket>& s) {
    const std::string viewer_jid = viewer_->jid();
    sharer_->On<void>([&] { sharer_->call()->SetDesktopShared(false); });
    ExpectEnded(s.get());  // the accepted tunnel ended here
    ExpectEnded(v.get());  // and at the viewer
    EXPECT_TRUE(sharer_->WaitForReport(viewer_jid, false, false, 10));
    Settle(sharer_.get());
    EXPECT_EQ(0u, Tunnels(sharer_.get()));
    // Kept by the viewer's socket; an earlier tunnel's may still be closing.
    EXPECT_EQ(1, TunnelThreadsLeft(viewer_.get(), 1));
    v.reset();
    EXPECT_EQ(0, TunnelThreadsLeft(viewer_.get()));
    EXPECT_EQ(0u, Sessions(viewer_.get()));
  }

  // A frozen sharer (its signalling thread, which runs its end of the tunnel,
  // stops): the viewer's end notices the silence, reports the transport
  // unwritable, and 5 s later the timeout breaks the tunnel. The kit clock is
  // moved by hand.
  void FreezeTheSharer(std::unique_ptr<VncJingleSocket>& v) {
    const std::string sharer_jid = sharer_->jid();
    ASSERT_TRUE(viewer_->WaitForReport(sharer_jid, true, true, 10));

    rtc::ScopedFakeClock clock(rtc::TimeMillis());
    // The sharer thaws however this ends.
    struct Thaw {
      std::promise<void> promise;
      ~Thaw() { promise.set_value(); }
    } thaw;
    std::shared_future<void> thawed = thaw.promise.get_future().share();
    std::promise<void> frozen;
    sharer_->thread()->PostTask([thawed, &frozen] {
      frozen.set_value();
      thawed.wait();
    });
    frozen.get_future().wait();

    // Packets that the sharer sent before it froze may still be under way
    // and make the tunnel writable again after the silence was noticed: then
    // the silence starts over, until nothing more comes.
    auto ended = std::async(std::launch::async, [&v] { return Ended(v.get()); });
    // A failed assertion returns early: closing the socket lets the reader,
    // and with it |ended|, finish.
    struct CloseOnReturn {
      VncJingleSocket* socket;
      ~CloseOnReturn() { socket->close(); }
    } close_on_return{v.get()};
    for (int round = 0; round < 10; ++round) {
      const size_t before = viewer_->reports().size();
      clock.AdvanceTimeMillis(cricket::PseudoTcpChannel::kDeadAfterMs + 500);
      v->owner_thread()->WakeUp();
      viewer_->thread()->WakeUp();
      // Unwritable: reported as not connected.
      ASSERT_TRUE(viewer_->WaitForReport(sharer_jid, true, false, 10, before));
      Settle(viewer_.get());  // the timeout is armed
      ASSERT_EQ(1u, Tunnels(viewer_.get())) << "ended before the timeout";

      clock.AdvanceTimeMillis(cricket::Session::kSessionTimeoutMs);
      viewer_->thread()->WakeUp();
      if (ended.wait_for(std::chrono::seconds(5)) == std::future_status::ready) break;
    }
    if (ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ADD_FAILURE() << "the tunnel did not end";
      v->close();
    }
    EXPECT_TRUE(ended.get());
  }

  testing_support::TestbedInfo info_;
  std::unique_ptr<TunnelPeer> sharer_;
  std::unique_ptr<TunnelPeer> viewer_;
};

// Each test has accounts of its own (a second login would force the first
// offline). 64 MiB each way, compared by hash, over host candidates and
// forced through the TURN server.
TEST_F(TunnelTest, HostCandidatesCarryBytesIntactAndEndingAllEndsTheAcceptedOnes) {
  sharer_.reset(new TunnelPeer(info_, "user31"));
  viewer_.reset(new TunnelPeer(info_, "user32"));
  std::unique_ptr<VncJingleSocket> v, s;
  Open(0, &v, &s);
  if (HasFatalFailure()) return;
  CarryBothWays(v.get(), s.get(), 64u << 20);
  // Each side's report names the other by full JID, and says which way the
  // tunnel goes: out of the viewer, into the sharer.
  EXPECT_TRUE(viewer_->WaitForReport(sharer_->jid(), true, true, 10));
  EXPECT_TRUE(sharer_->WaitForReport(viewer_->jid(), false, true, 10));
  for (const TunnelPeer::Report& r : viewer_->reports()) EXPECT_TRUE(r.outgoing);
  for (const TunnelPeer::Report& r : sharer_->reports()) EXPECT_FALSE(r.outgoing);

  // A second tunnel beside it: the viewer closes it, the sharer's end ends.
  const std::string sharer_jid = sharer_->jid();
  std::unique_ptr<VncJingleSocket> v2(viewer_->On<VncJingleSocket*>(
      [&] { return viewer_->call()->ConnectVncTunnel(sharer_jid); }));
  std::unique_ptr<VncJingleSocket> s2(sharer_->NextDesktopSocket(30));
  ASSERT_TRUE(v2 && s2);
  CarryBothWays(v2.get(), s2.get(), 4096);
  v2->close();
  ExpectEnded(s2.get());
  v2.reset();
  s2.reset();
  Settle(viewer_.get());
  EXPECT_EQ(1u, Tunnels(sharer_.get()));  // the first one goes on

  EndAllAtTheSharer(v, s);
}

// A viewer that ends its tunnel and at once opens the next one to the same
// sharer (a retry): the ended tunnel reports nothing more, so no late report
// of it can be taken for the new tunnel's; the new one's own reports and
// the sharer's report of the ended one come as before.
TEST_F(TunnelTest, AViewersOwnEndIsNotReportedAndItsNextTunnelIsLeftAlone) {
  sharer_.reset(new TunnelPeer(info_, "user65"));
  viewer_.reset(new TunnelPeer(info_, "user66"));
  std::unique_ptr<VncJingleSocket> v, s;
  Open(0, &v, &s);
  if (HasFatalFailure()) return;
  CarryBothWays(v.get(), s.get(), 4096);
  const std::string sharer_jid = sharer_->jid(), viewer_jid = viewer_->jid();
  ASSERT_TRUE(viewer_->WaitForReport(sharer_jid, true, true, 10));
  Settle(viewer_.get());
  const size_t before = viewer_->reports().size();
  const size_t sharer_before = sharer_->reports().size();

  std::unique_ptr<VncJingleSocket> v2(viewer_->On<VncJingleSocket*>([&] {
    viewer_->call()->DisconnectVncTunnel(sharer_jid);
    return viewer_->call()->ConnectVncTunnel(sharer_jid);
  }));
  ASSERT_TRUE(v2);
  ExpectEnded(s.get());
  EXPECT_TRUE(sharer_->WaitForReport(viewer_jid, false, false, 10, sharer_before));
  std::unique_ptr<VncJingleSocket> s2(sharer_->NextDesktopSocket(30));
  ASSERT_TRUE(s2);
  CarryBothWays(v2.get(), s2.get(), 4096);
  ASSERT_TRUE(viewer_->WaitForReport(sharer_jid, true, true, 10, before));
  // The ended session is gone on both sides by now.
  Settle(sharer_.get());
  Settle(viewer_.get());
  EXPECT_EQ(1u, Tunnels(viewer_.get()));
  EXPECT_EQ(1u, Sessions(viewer_.get()));
  std::vector<TunnelPeer::Report> since = viewer_->reports();
  since.erase(since.begin(), since.begin() + static_cast<ptrdiff_t>(before));
  for (const TunnelPeer::Report& r : since)
    EXPECT_TRUE(r.connected) << "a report of the ended tunnel, or the new one broke";

  v.reset();
  s.reset();
  v2->close();
  ExpectEnded(s2.get());
  v2.reset();
  s2.reset();
  EXPECT_EQ(0, TunnelThreadsLeft(viewer_.get()));
}

// Spares, as rooms keep them: each side's next tunnel starts from the channel
// it gathered ahead, and the next spare gathers after it. A spare gathered
// with another port configuration, or too long ago, is left unused; every
// tunnel carries bytes, and the spares' threads end with their client.
TEST_F(TunnelTest, SpareChannelsServeTheNextTunnelsUnlessStaleAndEndWithTheirClient) {
  sharer_.reset(new TunnelPeer(info_, "user94"));
  viewer_.reset(new TunnelPeer(info_, "user95"));
  for (TunnelPeer* p : {sharer_.get(), viewer_.get()})
    p->set_configure([](CallClient* call) { call->set_spare_tunnels(true); });
  ASSERT_TRUE(sharer_->Login());
  ASSERT_TRUE(viewer_->Login());
  sharer_->InitMedia(0);
  viewer_->InitMedia(0);
  const std::string viewer_jid = viewer_->jid(), sharer_jid = sharer_->jid();
  sharer_->On<void>([&] {
    sharer_->call()->AddMember(viewer_jid, this);
    sharer_->call()->SetDesktopShared(true);
  });

  auto contains = [](const std::vector<uint64_t>& list, uint64_t serial) {
    return std::find(list.begin(), list.end(), serial) != list.end();
  };
  // Opens a tunnel, carries bytes, closes it; whether each side's spare
  // served it.
  auto tunnel_through = [&](bool* viewer_spare_used, bool* sharer_spare_used) {
    const uint64_t out = viewer_->GatheredSpare(true, 30);
    const uint64_t in = sharer_->GatheredSpare(false, 30);
    ASSERT_TRUE(out && in) << "no spare gathered";
    std::unique_ptr<VncJingleSocket> v(viewer_->On<VncJingleSocket*>(
        [&] { return viewer_->call()->ConnectVncTunnel(sharer_jid); }));
    ASSERT_TRUE(v);
    std::unique_ptr<VncJingleSocket> s(sharer_->NextDesktopSocket(30));
    ASSERT_TRUE(s);
    CarryBothWays(v.get(), s.get(), 64u << 10);
    *viewer_spare_used = contains(viewer_->Channels(), out);
    *sharer_spare_used = contains(sharer_->Channels(), in);
    v->close();
    ExpectEnded(s.get());
  };

  bool viewer_used = false, sharer_used = false;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    tunnel_through(&viewer_used, &sharer_used);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(viewer_used);
    EXPECT_TRUE(sharer_used);
  }

  // Another configuration at the viewer: its spare is dropped, not used.
  ASSERT_TRUE(viewer_->GatheredSpare(true, 30));
  viewer_->On<void>([&] {
    viewer_->call()->port_allocator()->set_flags(cricket::PORTALLOCATOR_DISABLE_STUN);
  });
  tunnel_through(&viewer_used, &sharer_used);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(viewer_used);
  EXPECT_TRUE(sharer_used);

  // Spares older than the bound are left unused on both sides.
  ASSERT_TRUE(viewer_->GatheredSpare(true, 30));
  ASSERT_TRUE(sharer_->GatheredSpare(false, 30));
  {
    rtc::ScopedFakeClock clock(rtc::TimeMillis());
    clock.AdvanceTimeMillis(cricket::TunnelSessionClient::kSpareMaxAgeMs + 1);
    tunnel_through(&viewer_used, &sharer_used);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(viewer_used);
    EXPECT_FALSE(sharer_used);
  }

  // The spares' threads (the viewer's outgoing spare has one of its own) go
  // with the clients.
  sharer_.reset();
  viewer_.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ThreadsNamed("tunnel") > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0, ThreadsNamed("tunnel"));
}

TEST_F(TunnelTest, ForcedThroughTheTurnServerAndAFrozenPeerIsBrokenAfterTheTimeout) {
  sharer_.reset(new TunnelPeer(info_, "user33"));
  viewer_.reset(new TunnelPeer(info_, "user34"));
  std::unique_ptr<VncJingleSocket> v, s;
  Open(cricket::PORTALLOCATOR_DISABLE_UDP, &v, &s);
  if (HasFatalFailure()) return;
  CarryBothWays(v.get(), s.get(), 64u << 20);
  ExpectPairsOfType("relay");
  FreezeTheSharer(v);
}

// A path of 50 ms round trip (every datagram of this process held back
// 25 ms), over host candidates and through the TURN server: the bytes cross
// intact both ways at once.
TEST_F(TunnelTest, CarryBytesIntactOverA50MsRoundTrip) {
  testing_support::ScopedUdpDelay path(25);
  ASSERT_TRUE(path.ok()) << "the delay harness does not see this program's datagrams";
  const struct {
    const char* name;
    uint32_t flags;
    const char* pair_type;
  } cases[] = {{"host", 0, "host"}, {"relayed", cricket::PORTALLOCATOR_DISABLE_UDP, "relay"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sharer_.reset(new TunnelPeer(info_, "user27"));
    viewer_.reset(new TunnelPeer(info_, "user28"));
    std::unique_ptr<VncJingleSocket> v, s;
    Open(c.flags, &v, &s);
    if (HasFatalFailure()) return;
    const uint64_t held_before = testing_support::UdpDelay::delayed();
    CarryBothWays(v.get(), s.get(), 2u << 20);
    EXPECT_GT(testing_support::UdpDelay::delayed(), held_before + 2 * (2u << 20) / 1200);
    ExpectPairsOfType(c.pair_type);
    v.reset();
    s.reset();
    viewer_.reset();
    sharer_.reset();
  }
}

TEST_F(TunnelTest, WrongTurnCredentialsFailCleanly) {
  sharer_.reset(new TunnelPeer(info_, "user35"));
  viewer_.reset(new TunnelPeer(info_, "user36"));
  ASSERT_TRUE(sharer_->Login());
  ASSERT_TRUE(viewer_->Login());
  sharer_->InitMedia(cricket::PORTALLOCATOR_DISABLE_UDP);
  viewer_->InitMedia(cricket::PORTALLOCATOR_DISABLE_UDP, true);
  const std::string viewer_jid = viewer_->jid(), sharer_jid = sharer_->jid();
  sharer_->On<void>([&] {
    sharer_->call()->AddMember(viewer_jid, this);
    sharer_->call()->SetDesktopShared(true);
  });
  std::unique_ptr<VncJingleSocket> v(viewer_->On<VncJingleSocket*>(
      [&] { return viewer_->call()->ConnectVncTunnel(sharer_jid); }));
  ASSERT_TRUE(v);
  ExpectEnded(v.get());
  EXPECT_TRUE(viewer_->WaitForReport(sharer_jid, true, false, 10));
  v.reset();
  Settle(viewer_.get());
  EXPECT_EQ(0u, Tunnels(viewer_.get()));
  EXPECT_EQ(0, TunnelThreadsLeft(viewer_.get()));  // the outgoing tunnel's thread went with it
}

// Each room's media uses the relay information that the room was built
// with, whatever other rooms of the process were given; a room given none
// keeps the allocator's built-in STUN server and relay host.
TEST_F(TunnelTest, EachRoomKeepsTheRelayInformationItWasBuiltWith) {
  sharer_.reset(new TunnelPeer(info_, "user30"));
  ASSERT_TRUE(sharer_->Login());
  const std::string testbed = info_.value("TESTBED_ADDRESS");
  cricket::RelayInfo other;
  other.relay_token = "other-token";
  other.relay_hosts = {"192.0.2.7", "192.0.2.8"};
  other.stun_addresses = {rtc::SocketAddress("192.0.2.9", 19302)};
  const struct {
    const char* name;
    cricket::RelayInfo relays;
    std::vector<rtc::SocketAddress> stun;
    rtc::SocketAddress turn;
    std::string token;
  } rooms[] = {
      {"the testbed's", TestbedRelays(info_), {rtc::SocketAddress(testbed, cricket::kTurnPort)},
       rtc::SocketAddress(testbed, cricket::kTurnPort), ""},
      {"other relays", other, other.stun_addresses,
       rtc::SocketAddress("192.0.2.7", cricket::kTurnPort), "other-token"},
      {"none", cricket::RelayInfo(), {rtc::SocketAddress("127.0.0.1", 19302)},
       rtc::SocketAddress("127.0.0.1", cricket::kTurnPort), ""},
  };
  std::vector<std::unique_ptr<CallClient>> calls;
  // All rooms exist before any is looked at.
  sharer_->On<void>([&] {
    for (const auto& room : rooms) {
      calls.emplace_back(new CallClient(sharer_->thread(), sharer_->xmpp_client(), room.relays));
      calls.back()->InitMedia();
    }
  });
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(rooms[i].name);
    sharer_->On<void>([&] {
      cricket::PortConfiguration config =
          calls[i]->session_manager()->GetPortConfiguration();
      EXPECT_EQ(rooms[i].stun, config.stun_servers);
      ASSERT_EQ(1u, config.relays.size());
      EXPECT_EQ(rooms[i].turn, config.relays[0].address);
      EXPECT_EQ(rooms[i].token, calls[i]->port_allocator()->relay_token());
    });
  }
  sharer_->On<void>([&] { calls.clear(); });
}

// Refusals: a peer that is not a member, or any peer while nothing is shared.
TEST_F(TunnelTest, RefusedTunnelsLeaveNothingBehind) {
  sharer_.reset(new TunnelPeer(info_, "user37"));
  viewer_.reset(new TunnelPeer(info_, "user38"));
  ASSERT_TRUE(sharer_->Login());
  ASSERT_TRUE(viewer_->Login());
  sharer_->InitMedia(0);
  viewer_->InitMedia(0);
  const std::string viewer_jid = viewer_->jid(), sharer_jid = sharer_->jid();
  const buzz::Jid vj(viewer_jid);
  const struct {
    const char* name;
    std::string member;  // entered in the sharer's table
    bool shared;
  } cases[] = {
      {"not a member", "", true},
      {"same name, other domain", vj.node() + "@other.test/" + vj.resource(), true},
      {"same account, other resource", vj.node() + "@" + vj.domain() + "/elsewhere", true},
      {"a member while nothing is shared", viewer_jid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sharer_->On<void>([&] {
      if (!c.member.empty()) sharer_->call()->AddMember(c.member, this);
      sharer_->call()->SetDesktopShared(c.shared);
    });
    std::unique_ptr<VncJingleSocket> v(viewer_->On<VncJingleSocket*>(
        [&] { return viewer_->call()->ConnectVncTunnel(sharer_jid); }));
    ASSERT_TRUE(v);
    ExpectEnded(v.get());  // the refusal ends the viewer's stream
    EXPECT_EQ(nullptr, sharer_->NextDesktopSocket(0));
    v.reset();
    Settle(sharer_.get());
    Settle(viewer_.get());
    EXPECT_EQ(0u, Tunnels(sharer_.get()));
    EXPECT_EQ(0u, Sessions(sharer_.get()));
    EXPECT_EQ(0u, Tunnels(viewer_.get()));
    EXPECT_EQ(0, TunnelThreadsLeft(viewer_.get()));
    sharer_->On<void>([&] {
      if (!c.member.empty()) sharer_->call()->RemoveMember(c.member);
    });
  }
}

}  // namespace

namespace {

// A room's media outlives the XMPP stream it was built on: when the stream
// ends, the task runner deletes the client's tasks, the session manager's
// among them, and the call client that goes afterwards must not touch it.
TEST_F(TunnelTest, MediaOfAnEndedStreamGoesCleanly) {
  sharer_.reset(new TunnelPeer(info_, "user91"));
  ASSERT_TRUE(sharer_->Login());
  sharer_->InitMedia(cricket::PORTALLOCATOR_DISABLE_STUN | cricket::PORTALLOCATOR_DISABLE_RELAY);
  sharer_->On<void>([&] { sharer_->xmpp_client()->Disconnect(); });
  // The runner deletes the ended tasks on later turns of the peer's thread.
  for (int turn = 0; turn < 3; ++turn) Settle(sharer_.get());
  // The pump forgets a client whose stream closed.
  EXPECT_EQ(nullptr, sharer_->On<buzz::XmppClient*>([&] { return sharer_->xmpp_client(); }));
  sharer_.reset();  // the call client goes here
}

}  // namespace
