// Desktop tunnel throughput and round trip beside a plain TCP connection over
// loopback, in one run: 64 MiB each way at once (8 MiB on a lossy path), each
// direction reported on its own over 5 repetitions, or one way only
// (one_way:1, a to b), and 1-byte ping-pongs.
// The tunnel runs on loopback or on a path of 50 ms round trip made by the
// delay harness (tests/kit/p2p/udpdelay.h).
// The tunnel is the one the viewer and the sharer use: pseudo-TCP over ICE
// host candidates on 127.0.0.1, or only through the testbed's TURN server
// (relayed:1, needs VELMAR_TESTBED), with a VncJingleSocket at each end.
//
// BM_PseudoTcpWindow measures the pseudo-TCP window choice alone: two
// pseudo-TCP sockets joined by an in-process link that delays each packet by
// half the round trip.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <glib.h>
#include <nice/pseudotcp.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/base/thread.h"
#include "kit/p2p/pseudotcpchannel.h"
#include "tests/kit/p2p/testbedinfo.h"
#include "tests/kit/p2p/udpdelay.h"
#include "vncjingle/vncjinglesocket.h"

namespace {

const size_t kBytes = 64u << 20;
const size_t kLossyBytes = 8u << 20;
const int kPings = 200;

// ---- plain TCP over loopback ----------------------------------------------

struct TcpPair {
  int a = -1, b = -1;
  // One thread can connect and then accept, because the kernel completes the handshake from the
  // listen backlog. Port 0 lets it choose a free port.
  TcpPair() {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
    listen(l, 1);
    a = socket(AF_INET, SOCK_STREAM, 0);
    connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    b = accept(l, nullptr, nullptr);
    close(l);
    // Without TCP_NODELAY, small writes such as the one-byte pings could be held back to be merged
    // with later ones.
    int one = 1;
    setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ~TcpPair() {
    close(a);
    close(b);
  }
};

// Sends in pieces of up to 64 KiB and advances by what the kernel accepted. An error ends it early
// without a report, and RecvAll behaves the same way.
void SendAll(int fd, size_t total) {
  std::vector<char> buf(64 * 1024, 'x');
  for (size_t off = 0; off < total;) {
    ssize_t n = send(fd, buf.data(), std::min(buf.size(), total - off), 0);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void RecvAll(int fd, size_t total) {
  std::vector<char> buf(64 * 1024);
  for (size_t off = 0; off < total;) {
    ssize_t n = recv(fd, buf.data(), std::min(buf.size(), total - off), 0);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Each end needs a sender and a receiver of its own: with nobody reading, a sender would block
// once the socket buffers are full. The calling thread is the fourth worker. Both directions
// count, hence the factor 2.
void BM_TcpThroughput(benchmark::State& state) {
  for (auto _ : state) {
    TcpPair p;
    std::thread t1([&] { SendAll(p.a, kBytes); });
    std::thread t2([&] { SendAll(p.b, kBytes); });
    std::thread t3([&] { RecvAll(p.a, kBytes); });
    RecvAll(p.b, kBytes);
    t1.join();
    t2.join();
    t3.join();
  }
  state.SetBytesProcessed(state.iterations() * 2 * kBytes);
}
// Real time is used because much of the work happens in other threads, which the calling thread's
// CPU time would miss.
BENCHMARK(BM_TcpThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TcpRoundTrip(benchmark::State& state) {
  TcpPair p;
  // The echo thread returns each byte until it reads 'q', which it does not send back. The timed
  // loop sends 'p', so only the final byte ends the thread and lets join return.
  std::thread echo([&] {
    char c;
    while (recv(p.b, &c, 1, 0) == 1 && c != 'q') send(p.b, &c, 1, 0);
  });
  for (auto _ : state) {
    char c = 'p';
    send(p.a, &c, 1, 0);
    recv(p.a, &c, 1, 0);
  }
  char q = 'q';
  send(p.a, &q, 1, 0);
  echo.join();
}
BENCHMARK(BM_TcpRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(kPings);

// ---- the tunnel -------------------------------------------------------------

// Host candidates on loopback; with |relayed|, only the testbed's TURN server
// (VELMAR_TESTBED names the running testbed).
class TunnelPair : public sigslot::has_slots<> {
 public:
  // Both channels live on one signalling thread, while each VncJingleSocket gets a thread of its
  // own.
  explicit TunnelPair(bool relayed = false) {
    signal_.Start();
    ta_.Start();
    tb_.Start();
    cricket::HttpPortAllocator allocator("prc");
    allocator.set_flags(relayed ? cricket::PORTALLOCATOR_DISABLE_UDP
                                : cricket::PORTALLOCATOR_DISABLE_STUN |
                                      cricket::PORTALLOCATOR_DISABLE_RELAY);
    allocator.set_local_addresses({"127.0.0.1"});
    cricket::PortConfiguration config = allocator.GetPortConfigurations("", "");
    // Copied before the relay entries are filled in, so each end can log in to the TURN server
    // with its own account.
    cricket::PortConfiguration config_b = config;
    if (relayed) {
      testing_support::TestbedInfo info;
      const std::string address = info.value("TESTBED_ADDRESS");
      for (auto* c : {&config, &config_b}) {
        const auto account = info.account(c == &config ? "user41" : "user42");
        c->relays[0].address = rtc::SocketAddress(address, cricket::kTurnPort);
        c->relays[0].username = account.turn_user;
        c->relays[0].password = account.turn_password;
      }
    }
    // Both channels exist and are connected to OnCandidates before either is started, since
    // candidates from one end are handed directly to the other. Invoke returns only after the
    // block has run, so a_ and b_ are set when the sockets are built below.
    signal_.Invoke<void>([&] {
      a_.reset(new cricket::PseudoTcpChannel(&ta_, &signal_));
      b_.reset(new cricket::PseudoTcpChannel(&tb_, &signal_));
      a_->SignalCandidatesReady.connect(this, &TunnelPair::OnCandidates);
      b_->SignalCandidatesReady.connect(this, &TunnelPair::OnCandidates);
      a_->Start(config, true);
      b_->Start(config_b, false);
    });
    sa_.reset(ta_.Invoke<VncJingleSocket*>([&] { return new VncJingleSocket(a_.get(), &ta_); }));
    sb_.reset(tb_.Invoke<VncJingleSocket*>([&] { return new VncJingleSocket(b_.get(), &tb_); }));
  }
  // Takes things down in reverse: the sockets were built on the channels and go first, then the
  // channels on the signalling thread that made them, and the threads stop last because Invoke
  // still needs signal_ running.
  ~TunnelPair() {
    sa_.reset();
    sb_.reset();
    signal_.Invoke<void>([&] {
      a_.reset();
      b_.reset();
    });
    signal_.Stop();
    ta_.Stop();
    tb_.Stop();
  }
  VncJingleSocket* a() { return sa_.get(); }
  VncJingleSocket* b() { return sb_.get(); }

 private:
  // Stands in for the signalling between two real peers: what one channel announces becomes the
  // other's remote information.
  void OnCandidates(cricket::PseudoTcpChannel* c, const cricket::TransportInfo& info) {
    (c == a_.get() ? b_ : a_)->SetRemote(info);
  }
  // Declared before the channels and sockets that use them, so the threads are destroyed after
  // those.
  rtc::Thread signal_, ta_, tb_;
  std::unique_ptr<cricket::PseudoTcpChannel> a_, b_;
  std::unique_ptr<VncJingleSocket> sa_, sb_;
};

// The bytes carry their position, so that the reader sees every byte in its
// place.
uint8_t PatternAt(size_t p) {
  // Positions 0, 1 and 2 give 0, 131 and 6. The product alone repeats every 256 bytes; the shifted
  // part adds 1 for each 64 KiB, so position 65536 gives 1 and not 0, and neighbouring blocks that
  // changed places are noticed.
  return static_cast<uint8_t>(p * 131 + (p >> 16));
}

// The offset always moves by a full buffer, which may pass total after a shorter last piece and so
// ends the loop. Whether the bytes arrived is judged by ReadAll at the other end.
void WriteAll(VncJingleSocket* s, size_t total) {
  std::vector<uint8_t> buf(64 * 1024);
  for (size_t off = 0; off < total; off += buf.size()) {
    const size_t n = std::min(buf.size(), total - off);
    for (size_t i = 0; i < n; ++i) buf[i] = PatternAt(off + i);
    s->write(buf.data(), n);
  }
}

// False when the tunnel ended first or a byte was wrong.
bool ReadAll(VncJingleSocket* s, size_t total) {
  std::vector<uint8_t> buf(64 * 1024);
  bool intact = true;
  for (size_t off = 0; off < total;) {
    ptrdiff_t n = s->read(buf.data(), std::min(buf.size(), total - off));
    if (n <= 0) return false;
    // A wrong byte is remembered but reading goes on, so the writer at the other end can still
    // finish and its thread can be joined.
    for (ptrdiff_t i = 0; i < n; ++i) intact &= buf[i] == PatternAt(off + i);
    off += static_cast<size_t>(n);
  }
  return intact;
}

void BM_TunnelThroughput(benchmark::State& state) {
  const bool relayed = state.range(0) != 0;
  const int rtt_ms = static_cast<int>(state.range(1));
  // The argument is in thousandths: 10 gives 0.01, a loss of 1 %.
  const double loss = state.range(2) / 1000.0;
  const bool one_way = state.range(3) != 0;
  // A lossy path is slow: fewer bytes keep the run short.
  const size_t bytes = loss > 0 ? kLossyBytes : kBytes;
  if (relayed && !testing_support::TestbedInfo().valid()) {
    state.SkipWithError("no testbed: VELMAR_TESTBED names no running one");
    return;
  }
  // Half the round trip is added in each direction, 25 ms for 50. The path is set up before the
  // first tunnel and outlives all of them.
  testing_support::ScopedUdpDelay path(rtt_ms / 2, loss);
  if (!path.ok()) {
    state.SkipWithError("the delay harness does not see this program's datagrams");
    return;
  }
  double a_to_b = 0, b_to_a = 0;
  for (auto _ : state) {
    // Each iteration builds a new tunnel. Its setup is not measured, because the benchmark uses
    // manual time and the clock starts only after the first byte has crossed.
    TunnelPair p(relayed);
    // Connected once one byte has crossed.
    char c = 'c';
    p.a()->write(&c, 1);
    p.b()->read(&c, 1);
    auto t0 = std::chrono::steady_clock::now();
    auto since = [t0] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    double ab = 0, ba = 0;
    bool intact_ba = false;
    std::thread t1([&] { WriteAll(p.a(), bytes); });
    // One way, this thread writes nothing and t3 finishes at once with a time near zero. That time
    // is used neither for the iteration nor for a counter.
    std::thread t2([&] {
      if (!one_way) WriteAll(p.b(), bytes);
    });
    std::thread t3([&] {
      intact_ba = one_way || ReadAll(p.a(), bytes);
      ba = since();
    });
    const bool intact_ab = ReadAll(p.b(), bytes);
    ab = since();
    // t3 writes intact_ba and ba, so they may be read only after the joins. The joins also come
    // before the error return, as destroying a running std::thread would terminate the program.
    t1.join();
    t2.join();
    t3.join();
    if (!intact_ab || !intact_ba) {
      state.SkipWithError("the tunnel ended early or changed bytes");
      return;
    }
    // With both ways at once the run lasts as long as the slower one. For 64 MiB taking 2 s and 4
    // s the time is 4 s, while the counters show 32 and 16 MiB/s.
    state.SetIterationTime(one_way ? ab : std::max(ab, ba));
    a_to_b = ab;
    b_to_a = ba;
  }
  const double mib = static_cast<double>(bytes) / (1 << 20);
  state.counters["a_to_b_MiBps"] = mib / a_to_b;
  if (!one_way) state.counters["b_to_a_MiBps"] = mib / b_to_a;
}

// Min and Max receive the values of the repetitions and need at least one, since they dereference
// the iterator they find.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// host and relayed at 0 and 50 ms, both ways and one way, and relayed at
// 50 ms losing 1 %.
BENCHMARK(BM_TunnelThroughput)
    ->ArgNames({"relayed", "rtt_ms", "loss_permille", "one_way"})
    ->ArgsProduct({{0, 1}, {0, 50}, {0}, {0, 1}})
    ->Args({1, 50, 10, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", Min)
    ->ComputeStatistics("max", Max);

void BM_TunnelRoundTrip(benchmark::State& state) {
  TunnelPair p;
  std::thread echo([&] {
    char c;
    while (p.b()->read(&c, 1) == 1 && c != 'q') p.b()->write(&c, 1);
  });
  // The first exchange waits for the tunnel to connect, which keeps the connection setup out of
  // the timed loop.
  char c = 'p';
  p.a()->write(&c, 1);
  p.a()->read(&c, 1);
  for (auto _ : state) {
    p.a()->write(&c, 1);
    p.a()->read(&c, 1);
  }
  char q = 'q';
  p.a()->write(&q, 1);
  echo.join();
}
BENCHMARK(BM_TunnelRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(kPings);

// ---- pseudo-TCP window against round trip ----------------------------------

// Two pseudo-TCP sockets on one GLib context; each packet reaches the other
// side half a round trip later.
class DelayedLink {
 public:
  DelayedLink(guint32 window, int rtt_ms) : half_rtt_(rtt_ms / 2) {
    // A context of its own, iterated only by Run, keeps both sockets, the timer and the callbacks
    // on the calling thread, so no locking is needed.
    ctx_ = g_main_context_new();
    PseudoTcpCallbacks cb = {this, &Opened, &Readable, &Writable, &Closed, &Write};
    // Both sockets get the same conversation number, which the two ends of a pseudo-TCP connection
    // must share.
    a_ = pseudo_tcp_socket_new(0, &cb);
    b_ = pseudo_tcp_socket_new(0, &cb);
    for (PseudoTcpSocket* s : {a_, b_})
      g_object_set(G_OBJECT(s), "rcv-buf", window, "snd-buf", window, nullptr);
  }
  ~DelayedLink() {
    g_object_unref(a_);
    g_object_unref(b_);
    g_main_context_unref(ctx_);
  }
  // Moves |bytes| from a to b; returns the seconds taken.
  double Run(size_t bytes) {
    to_send_ = bytes;
    pseudo_tcp_socket_connect(a_);
    // Arms the first timer. Without a source in the context, the blocking iteration in the loop
    // would never return.
    Clock();
    auto t0 = std::chrono::steady_clock::now();
    // Each round sleeps until the timer fires, delivers the packets that are due and sets the
    // timer again. The SYN is still waiting in the queue when t0 is taken, so the handshake is
    // part of the result.
    while (received_ < bytes) {
      g_main_context_iteration(ctx_, TRUE);
      Deliver();
      Clock();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

 private:
  struct Packet {
    gint64 due;
    PseudoTcpSocket* to;
    std::string data;
  };
  static void Opened(PseudoTcpSocket* s, gpointer d) { static_cast<DelayedLink*>(d)->Pump(s); }
  static void Readable(PseudoTcpSocket* s, gpointer d) { static_cast<DelayedLink*>(d)->Drain(s); }
  static void Writable(PseudoTcpSocket* s, gpointer d) { static_cast<DelayedLink*>(d)->Pump(s); }
  static void Closed(PseudoTcpSocket*, guint32, gpointer) {}
  static PseudoTcpWriteResult Write(PseudoTcpSocket* s, const gchar* buf, guint32 len, gpointer d) {
    DelayedLink* l = static_cast<DelayedLink*>(d);
    // The data is copied because it has to outlast this callback. The delay is the same for all
    // packets, so the queue stays ordered by due time and Deliver need look only at its front.
    // Monotonic time is in microseconds; dividing by 1000 gives milliseconds.
    l->queue_.push_back(Packet{g_get_monotonic_time() / 1000 + l->half_rtt_,
                               s == l->a_ ? l->b_ : l->a_, std::string(buf, len)});
    return WR_SUCCESS;
  }
  // Runs when a socket opens or becomes writable, but only a_ sends. When the send buffer is full
  // the loop stops, and the next writable callback goes on from sent_.
  void Pump(PseudoTcpSocket* s) {
    if (s != a_) return;
    static const std::vector<char> chunk(64 * 1024, 'x');
    while (sent_ < to_send_) {
      gint n = pseudo_tcp_socket_send(a_, chunk.data(), std::min(chunk.size(), to_send_ - sent_));
      if (n <= 0) break;
      sent_ += n;
    }
  }
  void Drain(PseudoTcpSocket* s) {
    char buf[65536];
    gint n;
    while ((n = pseudo_tcp_socket_recv(s, buf, sizeof(buf))) > 0) received_ += n;
  }
  void Deliver() {
    gint64 now = g_get_monotonic_time() / 1000;
    while (!queue_.empty() && queue_.front().due <= now) {
      // The packet is taken out of the queue before it is handed over, because the receiving
      // socket may answer at once through Write, which appends to the same queue.
      Packet p = std::move(queue_.front());
      queue_.pop_front();
      pseudo_tcp_socket_notify_packet(p.to, p.data.data(), p.data.size());
    }
  }
  // Runs the socket clocks that have expired, then sets one timer for the earliest thing still to
  // come. With now at 1000, socket clocks at 1250 and 1100 and a packet due at 1025, the delay is
  // 25 ms.
  void Clock() {
    gint64 now = g_get_monotonic_time() / 1000;
    guint64 next = G_MAXUINT64;
    for (PseudoTcpSocket* s : {a_, b_}) {
      guint64 t;
      if (pseudo_tcp_socket_get_next_clock(s, &t)) {
        if (static_cast<gint64>(t) <= now) pseudo_tcp_socket_notify_clock(s);
        else next = std::min(next, t);
      }
    }
    if (!queue_.empty()) next = std::min<guint64>(next, queue_.front().due);
    // Destroying detaches the old timer from the context; the unref gives up the reference held
    // since its creation.
    if (timer_) g_source_destroy(timer_), g_source_unref(timer_);
    // With no deadline at all the loop still wakes after 50 ms. A packet already due gives a
    // negative difference, for example 998 - 1000, which is raised to 0.
    guint delay = next == G_MAXUINT64 ? 50 : static_cast<guint>(std::max<gint64>(0, next - now));
    timer_ = g_timeout_source_new(delay);
    // The callback does nothing: the timer exists only to make the blocking iteration in Run
    // return.
    g_source_set_callback(timer_, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timer_, ctx_);
  }

  GMainContext* ctx_;
  PseudoTcpSocket* a_;
  PseudoTcpSocket* b_;
  int half_rtt_;
  std::deque<Packet> queue_;
  // sent_ counts what a_ has accepted for sending, received_ what has been read at the far end.
  // Run ends on received_, so data still under way is not counted.
  size_t to_send_ = 0, sent_ = 0, received_ = 0;
  GSource* timer_ = nullptr;
};

// At most one window can be under way per round trip, which caps the rate: 64 KiB at 50 ms allows
// 1.25 MiB/s, so 8 MiB need at least 6.4 s, while 1 MiB allows 20 MiB/s.
void BM_PseudoTcpWindow(benchmark::State& state) {
  const guint32 window = static_cast<guint32>(state.range(0));
  const int rtt = static_cast<int>(state.range(1));
  const size_t bytes = 8u << 20;
  double seconds = 0;
  for (auto _ : state) {
    DelayedLink link(window, rtt);
    seconds = link.Run(bytes);
    state.SetIterationTime(seconds);
  }
  state.counters["MiB/s"] = bytes / seconds / (1 << 20);
}
BENCHMARK(BM_PseudoTcpWindow)
    ->ArgsProduct({{64 * 1024, 1024 * 1024, 4 * 1024 * 1024}, {2, 50, 100}})
    ->ArgNames({"window", "rtt_ms"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
