// Time to the first picture of a shared desktop: from the moment the sharer
// turns sharing on and the viewer asks for the desktop, until the viewer
// shows the whole 320x200 desktop. Against the running testbed
// (VELMAR_TESTBED): two accounts logged in through Prosody, each with a
// room's call client, the tunnel opened over Jingle with host candidates on
// 127.0.0.1 and the relay information of the testbed (STUN and TURN on its
// coturn, the normal case), or STUN only (relays off).
//
// BM_BareTunnel is the floor: two tunnel channels on host candidates whose
// candidates are handed over in-process (no XMPP, no relay set-up), then the
// same RFB handshake and first frame.
//
// Each benchmark reports the median, minimum and maximum of its iterations
// in milliseconds (median_ms, min_ms, max_ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/base/thread.h"
#include "kit/p2p/pseudotcpchannel.h"
#include "kit/xmpp/jid.h"
#include "rfb/common/AnsiStringStorage.h"
#include "rfb/server/RfbServer.h"
#include "rfb/server/ServerHarness.h"
#include "rfb/viewer/RecordingAdapter.h"
#include "rfb/viewer/RemoteViewerCore.h"
#include "tests/kit/p2p/testbedinfo.h"
#include "tests/vncjingle/tunnelpeer.h"
#include "vncjingle/callclientviewertunnel.h"
#include "vncjingle/vncjinglesocket.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kRuns = 9;

void Noise(TestDesktop* d) { d->noise(Rect(0, 0, 320, 200), 5); }

// Waits (at most 30 s) until |adapter| shows exactly the desktop that
// |harness| makes after |made| desktops.
bool ShowsWholeDesktop(RecordingAdapter* adapter, ServerHarness* harness, int made) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (harness->factory.made.load() <= made) {
    if (Clock::now() > deadline) return false;
    adapter->waitFor([] { return false; }, 1);
  }
  TestDesktop* desktop = harness->desktop();
  FrameBuffer picture;
  desktop->snapshot(&picture);
  Rect all = picture.getDimension().getRect();
  return adapter->waitFor(
      [&] {
        return adapter->view.isEqualTo(&picture) &&
               adapter->view.compareRegionWith(&all, &picture, 0, 0);
      },
      30000);
}

// Every benchmark here: kRuns iterations, each timed by hand.
void Runs(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRuns);
}

// Runs |once| for every iteration: the seconds to the first full frame, or
// a negative value when the picture did not come. Reports the median,
// minimum and maximum.
void Measure(benchmark::State& state, const std::function<double()>& once) {
  std::vector<double> runs;
  for (auto _ : state) {
    double seconds = once();
    if (seconds < 0) {
      state.SkipWithError("no picture");
      return;
    }
    runs.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  std::sort(runs.begin(), runs.end());
  state.counters["median_ms"] = runs[runs.size() / 2] * 1000;
  state.counters["min_ms"] = runs.front() * 1000;
  state.counters["max_ms"] = runs.back() * 1000;
}

// ---- through the meeting service -------------------------------------------

class Meeting : public sigslot::has_slots<> {
 public:
  explicit Meeting(const testing_support::TestbedInfo& info)
      : sharer_(info, "user45"), viewer_(info, "user46") {}
  ~Meeting() override {
    sharer_.On<void>([this] {
      if (sharer_.call()) sharer_.call()->SignalDesktopSocket.disconnect(this);
    });
  }

  bool Start(uint32_t flags, const cricket::RelayInfo& relays) {
    if (!sharer_.Login() || !viewer_.Login()) return false;
    // As the program's rooms do.
    for (TunnelPeer* peer : {&sharer_, &viewer_})
      peer->set_configure([](CallClient* call) { call->set_spare_tunnels(true); });
    sharer_.InitMedia(flags, relays);
    viewer_.InitMedia(flags, relays);
    harness_.factory.prepare = Noise;
    harness_.members = {viewer_.jid()};
    const std::string viewer_jid = viewer_.jid();
    sharer_.On<void>([&] {
      // The server owns the accepted sockets: the peer must not keep them
      // too (it deletes what it keeps when it ends).
      sharer_.call()->SignalDesktopSocket.disconnect(&sharer_);
      sharer_.call()->SignalDesktopSocket.connect(this, &Meeting::OnDesktopSocket);
      sharer_.call()->AddMember(viewer_jid, this);
    });
    return SparesGathered(&sharer_) && SparesGathered(&viewer_);
  }

  // The program's peers enter their room well before anyone shares: their
  // spare channels have gathered by then. Waits for both (at most 30 s).
  static bool SparesGathered(TunnelPeer* peer) {
    return peer->GatheredSpare(true, 30) && peer->GatheredSpare(false, 30);
  }

  // Sharing on to the viewer's first full frame; then viewing and sharing
  // end. Negative when the picture did not come.
  double Once() {
    RecordingAdapter adapter;
    CapturingLogger log;
    CallClientViewerTunnel tunnel(viewer_.call(), viewer_.thread());
    RemoteViewerCore viewer(&tunnel, &log);
    StringStorage jid;
    AnsiStringStorage(sharer_.jid().c_str()).toStringStorage(&jid);
    const int disconnected = harness_.events.disconnected.load();
    const int made = harness_.factory.made.load();
    if (!SparesGathered(&sharer_) || !SparesGathered(&viewer_)) return -1;

    const auto t0 = Clock::now();
    sharer_.On<void>([this] { sharer_.call()->SetDesktopShared(true); });
    viewer.start(&jid, &adapter, false);
    const bool shown = ShowsWholeDesktop(&adapter, &harness_, made);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();

    viewer.stop();
    sharer_.On<void>([this] { sharer_.call()->SetDesktopShared(false); });
    // The server's client has gone before the next run (at most 10 s).
    for (int i = 0; i < 1000 && harness_.events.disconnected.load() <= disconnected; ++i)
      adapter.waitFor([] { return false; }, 10);
    return shown ? seconds : -1;
  }

 private:
  void OnDesktopSocket(VncJingleSocket* socket, std::string peer) {
    server_.onTunnelSocket(socket, peer);
  }

  TunnelPeer sharer_;
  TunnelPeer viewer_;
  ServerHarness harness_;
  RfbServer server_{L"tunnel", 0, harness_.manager.get(), &harness_.log};
};

void RunMeeting(benchmark::State& state, uint32_t flags) {
  testing_support::TestbedInfo info;
  if (!info.valid()) {
    state.SkipWithError("no testbed: VELMAR_TESTBED names no running one");
    return;
  }
  Meeting meeting(info);
  if (!meeting.Start(flags, TestbedRelays(info))) {
    state.SkipWithError("login failed or no spare channels");
    return;
  }
  Measure(state, [&meeting] { return meeting.Once(); });
}

void BM_SharingToFirstFrame_StunAndTurn(benchmark::State& state) { RunMeeting(state, 0); }
BENCHMARK(BM_SharingToFirstFrame_StunAndTurn)->Apply(Runs);

void BM_SharingToFirstFrame_StunOnly(benchmark::State& state) {
  RunMeeting(state, cricket::PORTALLOCATOR_DISABLE_RELAY);
}
BENCHMARK(BM_SharingToFirstFrame_StunOnly)->Apply(Runs);

// ---- the bare tunnel ---------------------------------------------------------

// Hands the viewer one ready socket.
class OneSocketTunnel : public ViewerTunnel {
 public:
  explicit OneSocketTunnel(VncJingleSocket* socket) : socket_(socket) {}
  Channel* openChannel(const StringStorage*) override { return socket_; }
  void closeChannel(const StringStorage*) override { socket_->close(); }

 private:
  VncJingleSocket* socket_;
};

// Two channels on loopback host candidates; each side's candidates reach the
// other directly.
class BareTunnel : public sigslot::has_slots<> {
 public:
  BareTunnel() {
    signal_.Start();
    ta_.Start();
    tb_.Start();
  }
  ~BareTunnel() {
    signal_.Invoke<void>([&] {
      a_.reset();
      b_.reset();
    });
    signal_.Stop();
    ta_.Stop();
    tb_.Stop();
  }
  // Starts both channels; returns the viewer's and the sharer's socket.
  void Start(VncJingleSocket** viewer, VncJingleSocket** sharer) {
    cricket::HttpPortAllocator allocator("prc");
    allocator.set_flags(cricket::PORTALLOCATOR_DISABLE_STUN |
                        cricket::PORTALLOCATOR_DISABLE_RELAY);
    allocator.set_local_addresses({"127.0.0.1"});
    const cricket::PortConfiguration config = allocator.GetPortConfigurations("", "");
    signal_.Invoke<void>([&] {
      a_.reset(new cricket::PseudoTcpChannel(&ta_, &signal_));
      b_.reset(new cricket::PseudoTcpChannel(&tb_, &signal_));
      a_->SignalCandidatesReady.connect(this, &BareTunnel::OnCandidates);
      b_->SignalCandidatesReady.connect(this, &BareTunnel::OnCandidates);
      a_->Start(config, true);
      b_->Start(config, false);
    });
    *viewer = ta_.Invoke<VncJingleSocket*>([&] { return new VncJingleSocket(a_.get(), &ta_); });
    *sharer = tb_.Invoke<VncJingleSocket*>([&] { return new VncJingleSocket(b_.get(), &tb_); });
  }

 private:
  void OnCandidates(cricket::PseudoTcpChannel* c, const cricket::TransportInfo& info) {
    (c == a_.get() ? b_ : a_)->SetRemote(info);
  }
  rtc::Thread signal_, ta_, tb_;
  std::unique_ptr<cricket::PseudoTcpChannel> a_, b_;
};

// Channel start to the viewer's first full frame.
double BareTunnelOnce() {
  BareTunnel tunnel;
  VncJingleSocket* viewer_socket = nullptr;
  VncJingleSocket* sharer_socket = nullptr;
  // The harness owns the sharer's socket, the viewer its own: both go
  // before the channels under them.
  ServerHarness harness;
  harness.factory.prepare = Noise;
  RecordingAdapter adapter;
  CapturingLogger log;
  const auto t0 = Clock::now();
  tunnel.Start(&viewer_socket, &sharer_socket);
  harness.accept(sharer_socket, "alice");
  OneSocketTunnel viewer_tunnel(viewer_socket);
  RemoteViewerCore viewer(&viewer_tunnel, &log);
  StringStorage peer(L"alice");
  viewer.start(&peer, &adapter, false);
  double seconds = -1;
  if (ShowsWholeDesktop(&adapter, &harness, 0))
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  viewer.stop();
  return seconds;
}

void BM_BareTunnel(benchmark::State& state) { Measure(state, BareTunnelOnce); }
BENCHMARK(BM_BareTunnel)->Apply(Runs);

}  // namespace

BENCHMARK_MAIN();
