// A desktop shared between two testbed accounts the way the program does it:
// velmar's RFB server takes the sharer's accepted tunnels, velmar's viewer
// reaches the sharer through a CallClientViewerTunnel, and every byte crosses
// the real XMPP server and an ICE tunnel.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' allocator count (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "kit/base/logging.h"
#include "kit/base/logstream.h"
#include "kit/p2p/portallocator.h"
#include "kit/p2p/sessionmanager.h"
#include "kit/p2p/tunnelsessionclient.h"
#include "kit/xmpp/jid.h"
#include "rfb/common/AnsiStringStorage.h"
#include "rfb/server/RfbServer.h"
#include "rfb/server/ServerHarness.h"
#include "rfb/viewer/RecordingAdapter.h"
#include "rfb/viewer/RemoteViewerCore.h"
#include "tests/vncjingle/tunnelpeer.h"
#include "vncjingle/callclientviewertunnel.h"

namespace {

// One side of the meeting: a logged-in account that shares a test desktop
// with its RFB server and can view the other side's.
class Member : public sigslot::has_slots<> {
 public:
  Member(const testing_support::TestbedInfo& info, const std::string& user)
      : peer(info, user), server(L"tunnel", 0, harness.manager.get(), &harness.log) {}
  ~Member() override {
    if (viewer) viewer->stop();
    // No socket may reach the server while it goes.
    peer.On<void>([this] {
      if (peer.call()) peer.call()->SignalDesktopSocket.disconnect(this);
    });
  }

  bool Start(uint32_t flags = 0) {
    if (!peer.Login()) return false;
    peer.InitMedia(flags);
    // The server alone takes the accepted sockets.
    peer.On<void>([this] {
      peer.call()->SignalDesktopSocket.disconnect(&peer);
      peer.call()->SignalDesktopSocket.connect(this, &Member::OnDesktopSocket);
    });
    return true;
  }

  // Shares the desktop with |other|, who may view it.
  void ShareWith(Member* other) {
    const std::string jid = other->peer.jid();
    harness.members = {jid};
    peer.On<void>([&] {
      peer.call()->AddMember(jid, this);
      peer.call()->SetDesktopShared(true);
    });
  }

  // Starts viewing |other|'s desktop.
  void View(Member* other) {
    tunnel.reset(new CallClientViewerTunnel(peer.call(), peer.thread()));
    viewer.reset(new RemoteViewerCore(tunnel.get(), &viewer_log));
    StringStorage jid;
    AnsiStringStorage(other->peer.jid().c_str()).toStringStorage(&jid);
    viewer->start(&jid, &adapter, false);
  }

  // Waits until the viewer shows exactly |other|'s desktop.
  bool Shows(Member* other) {
    TestDesktop* desktop = nullptr;
    if (!Poll([&] { return (desktop = other->harness.desktop()) != nullptr; })) return false;
    FrameBuffer picture;
    desktop->snapshot(&picture);
    Rect all = picture.getDimension().getRect();
    return Poll([&] {
      return adapter.view.isEqualTo(&picture) &&
             adapter.view.compareRegionWith(&all, &picture, 0, 0);
    });
  }

  // For failure messages.
  std::string State() {
    std::lock_guard<std::mutex> lock(adapter.mutex);
    std::string s = std::string("viewer: established ") + (adapter.established ? "yes" : "no") +
                    ", connected " + (adapter.connected ? "yes" : "no") + ", " +
                    std::to_string(adapter.rectChanges) + " pictures";
    for (const std::wstring& m : adapter.disconnects) s += ", ended: " + std::string(m.begin(), m.end());
    for (const std::wstring& m : adapter.errors) s += ", error: " + std::string(m.begin(), m.end());
    return s;
  }
  static std::string Lines(CapturingLogger* log) {
    std::string s;
    for (const std::wstring& l : log->lines()) s += "\n    " + std::string(l.begin(), l.end());
    return s;
  }
  std::string ServerState() {
    return std::to_string(harness.accessChecks.load()) + " access checks, " +
           std::to_string(harness.events.authenticated.load()) + " authenticated, " +
           std::to_string(harness.events.failed.load()) + " refused";
  }

  // Waits at most 30 s for a condition, checked whenever the viewer reports
  // something and at least every 100 ms (under the adapter's lock).
  bool Poll(const std::function<bool()>& condition) {
    for (int i = 0; i < 300; ++i)
      if (adapter.waitFor(condition, 100)) return true;
    return false;
  }

  TunnelPeer peer;
  ServerHarness harness;
  RfbServer server;
  std::unique_ptr<CallClientViewerTunnel> tunnel;
  RecordingAdapter adapter;
  CapturingLogger viewer_log;
  std::unique_ptr<RemoteViewerCore> viewer;

 private:
  // On the signalling thread, as the program's room model does: the server
  // takes the socket over.
  void OnDesktopSocket(VncJingleSocket* socket, std::string peer) {
    server.onTunnelSocket(socket, peer);
  }
};

// The kit's latest log text, for the message of a session that failed: the
// lines of one session tell where its tunnel ended.
class RecentLog : public rtc::LogStream {
 public:
  size_t Write(const char* data, size_t len) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(data, len);
    if (text_.size() > kKeep) text_.erase(0, text_.size() - kKeep);
    return len;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  static const size_t kKeep = 64 * 1024;
  std::mutex mutex_;
  std::string text_;
};

class DesktopShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TESTBED(info_);
  }
  testing_support::TestbedInfo info_;
};

// Resident size of the process.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Bytes the allocator has handed out and not had back, written into or not.
size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// Waits at most 30 s for a condition, checked every millisecond.
bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Both share and each views the other. The pictures cross the tunnels
// pixel for pixel, changes follow, and when one stops viewing only its own
// tunnel ends: the other direction goes on until its sharer stops sharing.
TEST_F(DesktopShareTest, EachViewsTheOtherAndStoppingOneViewerEndsOnlyItsTunnel) {
  Member a(info_, "user39"), b(info_, "user40");
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  a.ShareWith(&b);
  b.ShareWith(&a);
  auto noise = [](TestDesktop* d, uint32_t seed) { d->noise(Rect(0, 0, 320, 200), seed); };
  a.harness.factory.prepare = [&](TestDesktop* d) { noise(d, 1); };
  b.harness.factory.prepare = [&](TestDesktop* d) { noise(d, 2); };

  b.View(&a);
  a.View(&b);
  ASSERT_TRUE(b.Shows(&a)) << b.State() << " / sharer " << a.ServerState() << Member::Lines(&b.viewer_log) << "\n  server:" << Member::Lines(&a.harness.logger);
  ASSERT_TRUE(a.Shows(&b)) << a.State() << " / sharer " << b.ServerState() << Member::Lines(&a.viewer_log) << "\n  server:" << Member::Lines(&b.harness.logger);

  // A change on a's desktop reaches b.
  TestDesktop* desktop_a = a.harness.desktop();
  desktop_a->fill(Rect(10, 10, 90, 60), 0x00336699);
  desktop_a->commit(Rect(10, 10, 90, 60));
  EXPECT_TRUE(b.Shows(&a));

  // b stops viewing a: a's server sees its client go, b's server keeps a.
  b.viewer->stop();
  b.viewer.reset();
  EXPECT_TRUE(a.Poll([&] { return a.harness.events.disconnected.load() == 1; }));
  TestDesktop* desktop_b = b.harness.desktop();
  ASSERT_NE(nullptr, desktop_b);
  desktop_b->fill(Rect(100, 50, 200, 150), 0x00CC3300);
  desktop_b->commit(Rect(100, 50, 200, 150));
  EXPECT_TRUE(a.Shows(&b));
  EXPECT_EQ(0, b.harness.events.disconnected.load());
  EXPECT_TRUE(a.adapter.disconnects.empty());

  // b stops sharing, which ends its tunnels: a's viewer reports the ended
  // connection, and neither side reads the end as a message of the peer.
  b.peer.On<void>([&] { b.peer.call()->SetDesktopShared(false); });
  EXPECT_TRUE(a.Poll([&] { return a.adapter.ended(); })) << a.State();
  EXPECT_TRUE(b.Poll([&] { return b.harness.events.disconnected.load() == 1; }));
  {
    std::lock_guard<std::mutex> lock(a.adapter.mutex);
    EXPECT_EQ(1u, a.adapter.disconnects.size());
    EXPECT_TRUE(a.adapter.errors.empty()) << a.State();
  }
  EXPECT_FALSE(b.harness.logger.contains(L"code has been received"))
      << Member::Lines(&b.harness.logger);
}

// Desktop sessions come and go: the sharer's RFB server takes each accepted
// tunnel socket over, and its client deletes the socket when the viewer hangs
// up. 200 sessions over loopback host candidates leave memory where it was
// after the first 20 (the rings alone are 4 MiB a session). Resident size only
// sees ring pages that were written; the allocator's count sees them all.
TEST_F(DesktopShareTest, TwoHundredSessionsLeaveNoMemoryBehind) {
  // Plain text from Info up, kept by the log until the test resets it.
  rtc::LogEntry::ApplyLogOptions("base64 tstamp thread info", std::string(), 0);
  RecentLog* recent = new RecentLog;
  rtc::LogEntry::AddLogToStream(std::unique_ptr<rtc::LogStream>(recent), rtc::LS_INFO);
  struct ResetLog {
    ~ResetLog() { rtc::LogEntry::ResetForTesting(); }
  } reset_log;
  Member a(info_, "user47"), b(info_, "user48");
  const uint32_t flags = cricket::PORTALLOCATOR_DISABLE_STUN | cricket::PORTALLOCATOR_DISABLE_RELAY;
  ASSERT_TRUE(a.Start(flags));
  ASSERT_TRUE(b.Start(flags));
  a.ShareWith(&b);
  const std::string sharer = a.peer.jid();
  auto tunnels = [](TunnelPeer* p) {
    return p->On<size_t>([p] {
      return p->call()->tunnel_session_client()->tunnel_count() +
             p->call()->session_manager()->session_count();
    });
  };

  // One session: the sharer's client greets through the accepted socket,
  // the viewer hangs up, and everything of the session goes at both ends.
  auto session = [&](int n) -> bool {
    recent->Clear();
    std::unique_ptr<VncJingleSocket> v(b.peer.On<VncJingleSocket*>(
        [&] { return b.peer.call()->ConnectVncTunnel(sharer); }));
    if (!v) return false;
    auto greeting = std::async(std::launch::async, [&v] {
      std::string got;
      char buf[12];
      while (got.size() < sizeof(buf)) {
        ptrdiff_t r = v->read(buf, sizeof(buf) - got.size());
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
      }
      return got;
    });
    if (greeting.wait_for(std::chrono::seconds(30)) != std::future_status::ready) v->close();
    const std::string version = greeting.get();
    v->close();
    v.reset();
    EXPECT_EQ("RFB 003.008\n", version) << "session " << n << ", its log:\n" << recent->Text();
    if (version != "RFB 003.008\n") return false;
    EXPECT_TRUE(WaitUntil([&] { return a.harness.events.disconnected.load() == n + 1; }));
    EXPECT_TRUE(WaitUntil([&] { return a.harness.manager->pendingClientCount() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return tunnels(&a.peer) == 0; })) << tunnels(&a.peer);
    EXPECT_TRUE(WaitUntil([&] { return tunnels(&b.peer) == 0; })) << tunnels(&b.peer);
    return !::testing::Test::HasFailure();
  };

  const int kWarmUp = 20, kSessions = 200;
  size_t resident = 0, allocated = 0;
  for (int n = 0; n < kSessions; ++n) {
    ASSERT_TRUE(session(n)) << "session " << n << ": " << a.ServerState();
    if (n + 1 == kWarmUp) {
      resident = ResidentBytes();
      allocated = AllocatedBytes();
    }
  }
  const double mib = 1024.0 * 1024.0;
  const double resident_growth = (static_cast<double>(ResidentBytes()) - resident) / mib;
  const double allocated_growth = (static_cast<double>(AllocatedBytes()) - allocated) / mib;
  RecordProperty("resident_growth_kib", static_cast<int>(resident_growth * 1024));
  RecordProperty("allocated_growth_kib", static_cast<int>(allocated_growth * 1024));
  // A leaked session would add 4 MiB to the allocator's count: 720 MiB here.
  EXPECT_LT(allocated_growth, 16.0);
  EXPECT_LT(resident_growth, 32.0);
}

}  // namespace
