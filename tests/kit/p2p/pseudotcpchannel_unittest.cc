#include "kit/p2p/pseudotcpchannel.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "kit/base/thread.h"
#include "tests/kit/p2p/gatheringends.h"
#include "tests/kit/p2p/streampump.h"
#include "tests/kit/p2p/testbedinfo.h"
#include "tests/kit/p2p/udpdelay.h"

namespace cricket {
namespace {

using std::chrono::seconds;

// The receive buffer sizes of this process's IPv4 UDP sockets, by inode.
std::map<ino_t, int> UdpReceiveBuffers() {
  std::map<ino_t, int> sizes;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* e = dir ? readdir(dir) : nullptr) {
    const int fd = atoi(e->d_name);
    int type = 0, size = 0;
    socklen_t len = sizeof(type);
    sockaddr_storage name;
    socklen_t name_len = sizeof(name);
    if (e->d_name[0] == '.' || fd == dirfd(dir) ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_DGRAM ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&name), &name_len) != 0 ||
        name.ss_family != AF_INET)
      continue;
    struct stat st;
    len = sizeof(size);
    if (fstat(fd, &st) == 0 && getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len) == 0)
      sizes[st.st_ino] = size;
  }
  if (dir) closedir(dir);
  return sizes;
}

int KernelLimit(const char* name) {
  std::ifstream in(std::string("/proc/sys/net/core/") + name);
  int value = 0;
  in >> value;
  return value;
}

// Watches a stream on its thread: how many packets |sent| counted when the
// stream opened, and how many once the packet that opened it was handled.
class OpenWatch : public sigslot::has_slots<>, public rtc::MessageHandler {
 public:
  OpenWatch(rtc::StreamInterface* stream, const std::atomic<int>* sent) : sent_(sent) {
    stream->SignalEvent.connect(this, &OpenWatch::OnEvent);
  }
  ~OpenWatch() override { ClearPendingMessages(); }
  std::future<int> after_open() { return after_open_.get_future(); }
  int at_open() const { return at_open_; }
  void OnMessage(rtc::Message*) override { after_open_.set_value(sent_->load()); }

 private:
  void OnEvent(rtc::StreamInterface*, int events, int) {
    if (!(events & rtc::SE_OPEN) || at_open_ >= 0)
      return;
    at_open_ = sent_->load();
    rtc::Thread::Current()->Post(this, 0);
  }
  const std::atomic<int>* sent_;
  int at_open_ = -1;
  std::promise<int> after_open_;
};

// Two channels on threads of their own whose candidates are handed over
// directly, as the sessions would over XMPP.
class ChannelPairTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  void SetUp() override {
    signal_.SetName("signal");
    thread_a_.SetName("stream-a");
    thread_b_.SetName("stream-b");
    ASSERT_TRUE(signal_.Start());
    ASSERT_TRUE(thread_a_.Start());
    ASSERT_TRUE(thread_b_.Start());
  }
  void TearDown() override {
    signal_.Invoke<void>([this] {
      a_.reset();
      b_.reset();
    });
    signal_.Stop();
    thread_a_.Stop();
    thread_b_.Stop();
  }

  PortConfiguration Config(uint32_t flags, const std::string& turn_user = "",
                           const std::string& turn_password = "") {
    HttpPortAllocator allocator("prc");
    allocator.set_flags(flags);
    allocator.set_local_addresses({"127.0.0.1"});
    if (info_.valid()) {
      std::string address = info_.value("TESTBED_ADDRESS");
      allocator.SetStunHosts({rtc::SocketAddress(address, kTurnPort)});
      allocator.SetRelayHosts({address});
    } else {
      allocator.SetStunHosts({});
      allocator.SetRelayHosts({});
    }
    allocator.set_turn_credentials(turn_user, turn_password);
    return allocator.GetPortConfigurations("", "");
  }

  // Starts both channels on the signalling thread and wires their signals.
  // |lose_a| and |lose_b|: how many of the first pseudo-TCP packets that
  // each side sends are lost.
  void StartPair(const PortConfiguration& config_a, const PortConfiguration& config_b,
                 int lose_a = 0, int lose_b = 0) {
    signal_.Invoke<void>([&] {
      a_.reset(new PseudoTcpChannel(&thread_a_, &signal_));
      b_.reset(new PseudoTcpChannel(&thread_b_, &signal_));
      if (lose_a) a_->SetOutgoingFilterForTesting([n = lose_a]() mutable { return n-- > 0; });
      else if (filter_a_) a_->SetOutgoingFilterForTesting(filter_a_);
      if (lose_b) b_->SetOutgoingFilterForTesting([n = lose_b]() mutable { return n-- > 0; });
      Wire(a_.get());
      Wire(b_.get());
      if (before_start_) before_start_();
      a_->Start(config_a, true);
      b_->Start(config_b, false);
    });
  }
  // Signalling thread: the channel's signals reach the handlers below.
  void Wire(PseudoTcpChannel* c) {
    c->SignalCandidatesReady.connect(this, &ChannelPairTest::OnCandidates);
    c->SignalWritableState.connect(this, &ChannelPairTest::OnWritable);
    c->SignalFailed.connect(this, &ChannelPairTest::OnFailed);
  }
  // Waits until |c| has ended its gathering, and until what it posted to the
  // signalling thread has run.
  void WaitGathered(PseudoTcpChannel* c) {
    ASSERT_TRUE(testing_support::GatheringEnds(*c, 60)) << "gathering did not end";
    std::promise<void> drained;
    signal_.PostTask([&drained] { drained.set_value(); });
    drained.get_future().wait();
  }
  void OnCandidates(PseudoTcpChannel* c, const TransportInfo& info) {
    for (const Candidate& cand : info.candidates) candidate_types_.push_back(cand.type);
    (c == a_.get() ? b_ : a_)->SetRemote(info);
  }
  void OnWritable(PseudoTcpChannel* c, bool writable) {
    if (writable && !writable_reported_) {
      writable_reported_ = true;
      writable_.set_value(true);
    }
  }
  void OnFailed(PseudoTcpChannel* c) {
    if (!failed_reported_) {
      failed_reported_ = true;
      failed_.set_value(true);
    }
  }

  // Carries |bytes| each way and checks every byte.
  void CarryBothWays(size_t bytes) {
    std::unique_ptr<StreamPump> pump_a(thread_a_.Invoke<StreamPump*>(
        [&] { return new StreamPump(a_.get(), bytes, bytes, 1, 2); }));
    std::unique_ptr<StreamPump> pump_b(thread_b_.Invoke<StreamPump*>(
        [&] { return new StreamPump(b_.get(), bytes, bytes, 2, 1); }));
    auto done_a = pump_a->done();
    auto done_b = pump_b->done();
    ASSERT_EQ(std::future_status::ready, done_a.wait_for(seconds(120)));
    ASSERT_EQ(std::future_status::ready, done_b.wait_for(seconds(120)));
    EXPECT_TRUE(done_a.get()) << pump_a->failure();
    EXPECT_TRUE(done_b.get()) << pump_b->failure();
    thread_a_.Invoke<void>([&] { pump_a.reset(); });
    thread_b_.Invoke<void>([&] { pump_b.reset(); });
  }

  testing_support::TestbedInfo info_;
  // When set (and nothing is to be lost at a): a's outgoing filter.
  std::function<bool()> filter_a_;
  // When set: runs on the signalling thread once both channels exist, before
  // they start.
  std::function<void()> before_start_;
  rtc::Thread signal_, thread_a_, thread_b_;
  std::unique_ptr<PseudoTcpChannel> a_, b_;
  std::vector<std::string> candidate_types_;
  std::promise<bool> writable_, failed_;
  bool writable_reported_ = false, failed_reported_ = false;
};

TEST_F(ChannelPairTest, HostCandidatesCarryBytesBothWays) {
  StartPair(Config(PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY),
            Config(PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY));
  ASSERT_EQ(std::future_status::ready, writable_.get_future().wait_for(seconds(30)));
  CarryBothWays(4u << 20);
}

// Packets of the handshake lost on the way: a (the connecting side) may get
// the accepting side's first data before its answer. Every byte must still
// arrive in its place.
TEST_F(ChannelPairTest, LostHandshakePacketsLeaveTheStreamIntact) {
  const struct {
    int lose_a, lose_b;
  } cases[] = {{0, 1}, {0, 2}, {1, 1}, {2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "lost " << c.lose_a << " at a, " << c.lose_b << " at b");
    StartPair(Config(PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY),
              Config(PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY), c.lose_a,
              c.lose_b);
    ASSERT_EQ(std::future_status::ready, writable_.get_future().wait_for(seconds(30)));
    CarryBothWays(1u << 20);
    signal_.Invoke<void>([this] {
      a_.reset();
      b_.reset();
    });
    writable_ = std::promise<bool>();
    writable_reported_ = false;
  }
}

// The accepting side counts the stream open only once its answer to the
// connect is acknowledged, and the connecting side (a viewer, whose server
// speaks first) has no data for that acknowledgement to ride on: held back by
// pseudo-TCP's acknowledgement delay, it held the whole stream back by 100 ms.
// It goes out while the answer is handled.
TEST_F(ChannelPairTest, TheConnectingSideAcknowledgesTheAnswerAtOnce) {
  std::atomic<int> sent{0};
  filter_a_ = [&sent] {
    ++sent;
    return false;
  };
  std::unique_ptr<OpenWatch> watch;
  before_start_ = [&] { watch.reset(new OpenWatch(a_.get(), &sent)); };
  StartPair(Config(PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY),
            Config(PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY));
  std::future<int> after_open = watch->after_open();
  ASSERT_EQ(std::future_status::ready, after_open.wait_for(seconds(30)));
  EXPECT_GE(watch->at_open(), 1) << "the connect";
  EXPECT_GT(after_open.get(), watch->at_open()) << "no acknowledgement of the answer";
  thread_a_.Invoke<void>([&] { watch.reset(); });
}

TEST_F(ChannelPairTest, RelayOnlyGoesThroughTheTurnServer) {
  REQUIRE_TESTBED(info_);
  auto a = info_.account("user41");
  auto b = info_.account("user42");
  const std::map<ino_t, int> earlier_sockets = UdpReceiveBuffers();
  StartPair(Config(PORTALLOCATOR_DISABLE_UDP, a.turn_user, a.turn_password),
            Config(PORTALLOCATOR_DISABLE_UDP, b.turn_user, b.turn_password));
  ASSERT_EQ(std::future_status::ready, writable_.get_future().wait_for(seconds(30)));
  signal_.Invoke<void>([&] {
    ASSERT_FALSE(candidate_types_.empty());
    for (const std::string& t : candidate_types_) EXPECT_EQ("relay", t);
  });
  CarryBothWays(8u << 20);
  // The pair that ICE chose on each side (both have chosen once bytes crossed).
  for (PseudoTcpChannel* c : {a_.get(), b_.get()})
    EXPECT_EQ(std::make_pair(std::string("relay"), std::string("relay")),
              c->selected_pair_types());
  // The relayed packets come and go through the agents' host sockets: their
  // buffers hold a window's burst (as far as the kernel allows), not the
  // kernel's default, which lost thousands of packets a second.
  const int wanted = 2 * std::min<int>(4 * PseudoTcpChannel::kDefaultWindow,
                                       KernelLimit("rmem_max"));
  int agent_sockets = 0;
  for (const auto& socket : UdpReceiveBuffers()) {
    if (earlier_sockets.count(socket.first)) continue;
    ++agent_sockets;
    EXPECT_GE(socket.second, wanted);
  }
  EXPECT_GE(agent_sockets, 2);
}

// A path of 50 ms round trip that loses 1 % of the datagrams each way (the
// delay harness holds and drops this process's datagrams): the stream goes
// on and every byte arrives in its place, over host candidates and through
// the TURN server. Over host candidates the long path gets the large window
// both ways (the connectivity checks took a round trip); through the relay,
// whose sockets hold little, the small one.
TEST_F(ChannelPairTest, ALossyLongPathLeavesTheStreamIntact) {
  testing_support::ScopedUdpDelay path(25, 0.01);
  ASSERT_TRUE(path.ok()) << "the delay harness does not see this program's datagrams";
  const struct {
    const char* name;
    uint32_t flags;
    bool relayed;
  } cases[] = {{"host", PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY, false},
               {"relayed", PORTALLOCATOR_DISABLE_UDP, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TestbedInfo::Account a, b;
    if (c.relayed) {
      REQUIRE_TESTBED(info_);
      a = info_.account("user43");
      b = info_.account("user44");
    }
    const uint64_t lost_before = testing_support::UdpDelay::lost();
    StartPair(Config(c.flags, a.turn_user, a.turn_password),
              Config(c.flags, b.turn_user, b.turn_password));
    ASSERT_EQ(std::future_status::ready, writable_.get_future().wait_for(seconds(60)));
    CarryBothWays(1u << 20);
    EXPECT_GT(testing_support::UdpDelay::lost(), lost_before);
    for (PseudoTcpChannel* channel : {a_.get(), b_.get()}) {
      EXPECT_EQ(c.relayed ? PseudoTcpChannel::kRelayedWindow : PseudoTcpChannel::kDefaultWindow,
                channel->send_window());
      EXPECT_EQ(c.relayed ? PseudoTcpChannel::kShortPathWindow : PseudoTcpChannel::kDefaultWindow,
                channel->receive_window());
    }
    signal_.Invoke<void>([this] {
      a_.reset();
      b_.reset();
    });
    writable_ = std::promise<bool>();
    writable_reported_ = false;
  }
}

// Channels that gathered before their session existed (a tunnel client's
// spares) signal nothing until Start, which hands out their candidates and
// gives them their role: the controlling side opens the stream whichever side
// gathered ahead.
TEST_F(ChannelPairTest, ChannelsGatheredAheadSignalNothingBeforeStartThenTakeTheirRole) {
  const PortConfiguration config =
      Config(PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY);
  const struct {
    const char* name;
    bool a_ahead;  // a, the controlling side
    bool b_ahead;
  } cases[] = {{"the controlling side ahead", true, false},
               {"the controlled side ahead", false, true},
               {"both ahead", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    signal_.Invoke<void>([&] {
      a_.reset(new PseudoTcpChannel(&thread_a_, &signal_));
      b_.reset(new PseudoTcpChannel(&thread_b_, &signal_));
      Wire(a_.get());
      Wire(b_.get());
      if (c.a_ahead) a_->Gather(config);
      if (c.b_ahead) b_->Gather(config);
    });
    if (c.a_ahead) WaitGathered(a_.get());
    if (c.b_ahead) WaitGathered(b_.get());
    if (HasFatalFailure()) return;
    signal_.Invoke<void>([&] { EXPECT_TRUE(candidate_types_.empty()) << "signalled before Start"; });

    signal_.Invoke<void>([&] {
      a_->Start(config, true);
      b_->Start(config, false);
    });
    ASSERT_EQ(std::future_status::ready, writable_.get_future().wait_for(seconds(30)));
    CarryBothWays(64u << 10);
    EXPECT_FALSE(failed_reported_);
    signal_.Invoke<void>([this] {
      a_.reset();
      b_.reset();
      candidate_types_.clear();
    });
    writable_ = std::promise<bool>();
    writable_reported_ = false;
  }
}

// A spare whose gathering found nothing reports its failure at Start only.
TEST_F(ChannelPairTest, AFailedGatheringAheadIsReportedAtStart) {
  REQUIRE_TESTBED(info_);
  auto a = info_.account("user43");
  const PortConfiguration config = Config(PORTALLOCATOR_DISABLE_UDP, a.turn_user, "wrong");
  signal_.Invoke<void>([&] {
    a_.reset(new PseudoTcpChannel(&thread_a_, &signal_));
    Wire(a_.get());
    a_->Gather(config);
  });
  WaitGathered(a_.get());
  if (HasFatalFailure()) return;
  signal_.Invoke<void>([&] { EXPECT_FALSE(failed_reported_) << "reported before Start"; });
  signal_.Invoke<void>([&] { a_->Start(config, true); });
  ASSERT_EQ(std::future_status::ready, failed_.get_future().wait_for(seconds(30)));
  signal_.Invoke<void>([&] { EXPECT_TRUE(candidate_types_.empty()); });
}

TEST_F(ChannelPairTest, AWrongTurnPasswordFailsCleanly) {
  REQUIRE_TESTBED(info_);
  auto a = info_.account("user43");
  auto b = info_.account("user44");
  StartPair(Config(PORTALLOCATOR_DISABLE_UDP, a.turn_user, "wrong"),
            Config(PORTALLOCATOR_DISABLE_UDP, b.turn_user, b.turn_password));
  ASSERT_EQ(std::future_status::ready, failed_.get_future().wait_for(seconds(60)));
  EXPECT_FALSE(writable_reported_);
}

}  // namespace
}  // namespace cricket
