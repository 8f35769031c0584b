// Candidate gathering against the testbed's coturn, which is both the STUN
// server and the TURN relay of the relay information: every request that
// the ICE agent sends must be answered the first time, so that gathering
// ends on the answers and never on a request's retransmission timeout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "kit/base/thread.h"
#include "kit/p2p/portallocator.h"
#include "kit/p2p/pseudotcpchannel.h"
#include "tests/kit/p2p/gatheringends.h"
#include "tests/kit/p2p/testbedinfo.h"

namespace cricket {
namespace {

// A UDP relay on 127.0.0.1 between one ICE agent and a STUN/TURN server
// that counts the agent's STUN requests by transaction: a request sent
// twice was not answered in time.
class CountingUdpRelay {
 public:
  CountingUdpRelay(const std::string& server_ip, int server_port) {
    front_ = Bind();
    back_ = Bind();
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(server_port);
    inet_pton(AF_INET, server_ip.c_str(), &server.sin_addr);
    connect(back_, reinterpret_cast<sockaddr*>(&server), sizeof(server));
    thread_ = std::thread([this] { Run(); });
  }
  ~CountingUdpRelay() {
    stop_ = true;
    thread_.join();
    close(front_);
    close(back_);
  }
  rtc::SocketAddress address() const {
    sockaddr_in a = {};
    socklen_t len = sizeof(a);
    getsockname(front_, reinterpret_cast<sockaddr*>(&a), &len);
    return rtc::SocketAddress("127.0.0.1", ntohs(a.sin_port));
  }
  // STUN method (1 binding, 3 allocate, ...) -> requests seen, and how many
  // of them repeated an earlier transaction.
  struct Count {
    int requests = 0;
    int repeats = 0;
  };
  std::map<int, Count> counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
  }

 private:
  static int Bind() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    return fd;
  }
  void Run() {
    char buf[2048];
    sockaddr_in agent = {};
    bool have_agent = false;
    while (!stop_) {
      pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      if (poll(fds, 2, 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        socklen_t len = sizeof(agent);
        ssize_t n = recvfrom(front_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&agent), &len);
        if (n > 0) {
          have_agent = true;
          Note(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n));
          send(back_, buf, static_cast<size_t>(n), 0);
        }
      }
      if (fds[1].revents & POLLIN) {
        ssize_t n = recv(back_, buf, sizeof(buf), 0);
        if (n > 0 && have_agent)
          sendto(front_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&agent),
                 sizeof(agent));
      }
    }
  }
  void Note(const uint8_t* p, size_t n) {
    // A STUN request: top bits 00, class bits 00, the length of what
    // follows the header. Binding requests may come in the older form
    // without the magic cookie, so the transaction is the 16 bytes after
    // the length.
    if (n < 20 || (p[0] & 0xC0) || (p[0] & 0x01) || (p[1] & 0x10) ||
        ((p[2] << 8) | p[3]) != static_cast<int>(n - 20))
      return;
    const int type = (p[0] << 8) | p[1];
    const int method = (type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2);
    std::string transaction(reinterpret_cast<const char*>(p + 4), 16);
    std::lock_guard<std::mutex> lock(mutex_);
    Count& c = counts_[method];
    c.requests++;
    if (!transactions_.insert(transaction).second) c.repeats++;
  }

  int front_ = -1;
  int back_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<int, Count> counts_;
  std::set<std::string> transactions_;
};

const int kBinding = 1;
const int kAllocate = 3;
const int kRefresh = 4;

class GatheringTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  void SetUp() override {
    REQUIRE_TESTBED(info_);
    signal_.SetName("signal");
    stream_.SetName("stream");
    ASSERT_TRUE(signal_.Start());
    ASSERT_TRUE(stream_.Start());
  }
  void TearDown() override {
    signal_.Invoke<void>([this] { channel_.reset(); });
    signal_.Stop();
    stream_.Stop();
  }

  // Gathers once with the relay information pointing at |relay| for both
  // STUN and TURN; the candidates, or nothing after 30 s.
  bool Gather(uint32_t flags, const rtc::SocketAddress& relay, TransportInfo* out,
              std::shared_ptr<rtc::Thread> shared_stream = nullptr) {
    HttpPortAllocator allocator("prc");
    allocator.set_flags(flags);
    allocator.set_local_addresses({"127.0.0.1"});
    allocator.SetStunHosts({relay});
    allocator.SetRelayHosts({relay.IPAsString()});
    const auto account = info_.account("user44");
    allocator.set_turn_credentials(account.turn_user, account.turn_password);
    PortConfiguration config = allocator.GetPortConfigurations("", "");
    config.relays[0].address = relay;  // the relay port is fixed; the test's relay is not
    std::future<TransportInfo> gathered = candidates_.get_future();
    signal_.Invoke<void>([&] {
      channel_.reset(shared_stream ? new PseudoTcpChannel(shared_stream, &signal_)
                                   : new PseudoTcpChannel(&stream_, &signal_));
      channel_->SignalCandidatesReady.connect(this, &GatheringTest::OnCandidates);
      channel_->Start(config, true);
    });
    if (gathered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return false;
    *out = gathered.get();
    return true;
  }
  void OnCandidates(PseudoTcpChannel*, const TransportInfo& info) { candidates_.set_value(info); }
  void Wire(PseudoTcpChannel* c) {
    c->SignalCandidatesReady.connect(this, &GatheringTest::OnCandidates);
  }

  testing_support::TestbedInfo info_;
  rtc::Thread signal_, stream_;
  std::unique_ptr<PseudoTcpChannel> channel_;
  std::promise<TransportInfo> candidates_;
};

int CountOfType(const TransportInfo& info, const std::string& type) {
  int n = 0;
  for (const Candidate& c : info.candidates) n += c.type == type;
  return n;
}

// Once a TURN allocation stands on a server, a binding request to that same
// server would go unanswered for the agent; its allocation answer carries
// the mapped address anyway.
TEST_F(GatheringTest, EveryRequestToTheRelayServerIsAnsweredTheFirstTime) {
  const struct {
    const char* name;
    uint32_t flags;
    bool relay;
    bool binding;  // a binding request is sent
  } cases[] = {
      {"STUN and TURN on one server", 0, true, false},
      {"STUN only", PORTALLOCATOR_DISABLE_RELAY, false, true},
      {"TURN only", PORTALLOCATOR_DISABLE_STUN, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingUdpRelay relay(info_.value("TESTBED_ADDRESS"), kTurnPort);
    candidates_ = std::promise<TransportInfo>();
    TransportInfo info;
    ASSERT_TRUE(Gather(c.flags, relay.address(), &info));
    EXPECT_EQ(1, CountOfType(info, "host"));
    EXPECT_EQ(c.relay ? 1 : 0, CountOfType(info, "relay"));
    std::map<int, CountingUdpRelay::Count> counts = relay.counts();
    EXPECT_EQ(c.binding, counts[kBinding].requests > 0);
    EXPECT_EQ(c.relay, counts[kAllocate].requests > 0);
    for (const auto& m : counts) EXPECT_EQ(0, m.second.repeats) << "STUN method " << m.first;
    signal_.Invoke<void>([this] { channel_.reset(); });
  }
}

// A viewer's tunnel runs on a thread of its own that its session and socket
// share and that ends with them. The agent's TURN allocation is freed all
// the same: the server kept a forgotten one for its lifetime and refused a
// later allocation from the same address and port (437), whose gathering
// then ended after 2 s without a relayed candidate.
TEST_F(GatheringTest, TheAllocationIsFreedWhenTheStreamThreadEndsWithTheChannel) {
  CountingUdpRelay relay(info_.value("TESTBED_ADDRESS"), kTurnPort);
  std::shared_ptr<rtc::Thread> stream(new rtc::Thread);
  stream->SetName("shared-stream");
  ASSERT_TRUE(stream->Start());
  TransportInfo info;
  ASSERT_TRUE(Gather(0, relay.address(), &info, stream));
  ASSERT_EQ(1, CountOfType(info, "relay"));
  signal_.Invoke<void>([this] { channel_.reset(); });
  stream.reset();  // the channel's owners are gone
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (relay.counts()[kRefresh].requests == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(relay.counts()[kRefresh].requests, 0) << "no deallocation reached the server";
}

// A channel whose stream thread is stopped at once after it (a room's media
// thread when the room ends, the signalling thread at logout): the thread
// runs on until the agent's deallocation is sent and answered, so the server
// has seen it by the time the thread has stopped. libnice sends it a pacing
// interval after the close: a thread that ended at once took it along.
TEST_F(GatheringTest, TheAllocationIsFreedBeforeTheStreamThreadStopsRightAfterTheChannel) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    CountingUdpRelay relay(info_.value("TESTBED_ADDRESS"), kTurnPort);
    rtc::Thread stream;
    stream.SetName("stopped-stream");
    ASSERT_TRUE(stream.Start());
    std::shared_ptr<rtc::Thread> unowned(&stream, [](rtc::Thread*) {});
    candidates_ = std::promise<TransportInfo>();
    TransportInfo info;
    ASSERT_TRUE(Gather(0, relay.address(), &info, unowned));
    ASSERT_EQ(1, CountOfType(info, "relay"));
    signal_.Invoke<void>([this] { channel_.reset(); });
    stream.Stop();
    EXPECT_GT(relay.counts()[kRefresh].requests, 0) << "no deallocation reached the server";
  }
}

// A channel that gathered ahead of its session answers Start with the
// candidates it has: no second allocation, no second binding request.
TEST_F(GatheringTest, AChannelGatheredAheadAsksTheServersNothingMoreAtStart) {
  CountingUdpRelay relay(info_.value("TESTBED_ADDRESS"), kTurnPort);
  HttpPortAllocator allocator("prc");
  allocator.set_local_addresses({"127.0.0.1"});
  allocator.SetStunHosts({relay.address()});
  allocator.SetRelayHosts({relay.address().IPAsString()});
  const auto account = info_.account("user44");
  allocator.set_turn_credentials(account.turn_user, account.turn_password);
  PortConfiguration config = allocator.GetPortConfigurations("", "");
  config.relays[0].address = relay.address();
  std::future<TransportInfo> gathered = candidates_.get_future();
  signal_.Invoke<void>([&] {
    channel_.reset(new PseudoTcpChannel(&stream_, &signal_));
    Wire(channel_.get());
    channel_->Gather(config);
  });
  ASSERT_TRUE(testing_support::GatheringEnds(*channel_, 30)) << "gathering did not end";
  const std::map<int, CountingUdpRelay::Count> before = relay.counts();
  ASSERT_GT(before.count(kAllocate), 0u);
  signal_.Invoke<void>([&] { channel_->Start(config, true); });
  ASSERT_EQ(std::future_status::ready, gathered.wait_for(std::chrono::seconds(30)));
  EXPECT_EQ(1, CountOfType(gathered.get(), "relay"));
  std::map<int, CountingUdpRelay::Count> after = relay.counts();
  EXPECT_EQ(before.at(kAllocate).requests, after[kAllocate].requests);
  EXPECT_EQ(before.count(kBinding) ? before.at(kBinding).requests : 0, after[kBinding].requests);
}

// Which STUN servers a session asks, by flags and relay set-up.
TEST(StunServersToAskTest, TheRelayServerIsLeftOutOnlyWhileItsAllocationIsMade) {
  const rtc::SocketAddress server("192.0.2.10", kTurnPort), other("192.0.2.20", kTurnPort);
  const struct {
    const char* name;
    uint32_t flags;
    std::vector<rtc::SocketAddress> stun;
    rtc::SocketAddress relay;
    std::string turn_user;
    std::vector<rtc::SocketAddress> asked;
  } cases[] = {
      {"the relay server", 0, {server}, server, "u", {}},
      {"another server", 0, {other}, server, "u", {other}},
      {"the relay server, then another", 0, {server, other}, server, "u", {other}},
      {"same host, other port", 0, {rtc::SocketAddress("192.0.2.10", 19302)}, server, "u",
       {rtc::SocketAddress("192.0.2.10", 19302)}},
      {"relay off", PORTALLOCATOR_DISABLE_RELAY, {server}, server, "u", {server}},
      {"no relay host", 0, {server}, rtc::SocketAddress(), "u", {server}},
      {"no TURN credentials", 0, {server}, server, "", {server}},
      {"STUN off", PORTALLOCATOR_DISABLE_STUN, {other}, server, "u", {}},
      {"relay only", PORTALLOCATOR_DISABLE_UDP, {other}, server, "u", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PortConfiguration config;
    config.flags = c.flags;
    config.stun_servers = c.stun;
    RelayServerConfig relay;
    relay.address = c.relay;
    relay.username = c.turn_user;
    config.relays.push_back(relay);
    EXPECT_EQ(c.asked, StunServersToAsk(config));
  }
}

}  // namespace
}  // namespace cricket

