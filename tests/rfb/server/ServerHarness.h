#ifndef TESTS_RFB_SERVER_SERVERHARNESS_H
#define TESTS_RFB_SERVER_SERVERHARNESS_H

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "RawPeer.h"
#include "TestDesktop.h"
#include "rfb/common/LogWriter.h"
#include "rfb/server/RfbClientManager.h"
#include "rfb/common/TestChannels.h"
#include "rfb/viewer/CapturingLogger.h"

// Connection events as the manager reports them.
class RecordingEvents : public NewConnectionEvents
{
public:
  void onAuthenticated(const StringStorage *) override { authenticated++; }
  void onAuthFailed(const StringStorage *) override { failed++; }
  void onDisconnect(const StringStorage *) override { disconnected++; }
  std::atomic<int> authenticated{0};
  std::atomic<int> failed{0};
  std::atomic<int> disconnected{0};
};

// A client manager over test desktops, with members alice, bob and carol, a clock that the
// test sets and a capturing log.
class ServerHarness
{
public:
  explicit ServerHarness(int width = 320, int height = 200) : factory(width, height)
  {
    manager.reset(new RfbClientManager(
      [this](const std::string &peer) {
        accessChecks++;
        std::lock_guard<std::mutex> lock(m_mutex);
        return members.count(peer) > 0;
      },
      &events, &log, &factory, [this] { return now.load(); }));
  }
  ~ServerHarness()
  {
    manager.reset();
    channels.clear();
  }

  // Hands one end of a new socket pair to the manager; the other end is the test's.
  std::unique_ptr<RawPeer> connect(const std::string &peer)
  {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      return nullptr;
    }
    std::shared_ptr<Channel> channel(new SocketChannel(fds[0]));
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      channels.push_back(channel);
    }
    manager->acceptConnection(channel, peer, ViewAreaChoice(), true, false);
    return std::unique_ptr<RawPeer>(new RawPeer(fds[1]));
  }
  void accept(Channel *raw, const std::string &peer, bool viewOnly = true)
  {
    std::shared_ptr<Channel> channel(raw);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      channels.push_back(channel);
    }
    manager->acceptConnection(channel, peer, ViewAreaChoice(), viewOnly, false);
  }
  TestDesktop *desktop() { return factory.current(); }

  std::set<std::string> members{"alice", "bob", "carol"};
  std::atomic<uint64_t> now{1000000};
  std::atomic<int> accessChecks{0};
  CapturingLogger logger;
  LogWriter log{&logger};
  RecordingEvents events;
  TestDesktopFactory factory;
  // Kept by the test as well, so that each outlives its client.
  std::vector<std::shared_ptr<Channel>> channels;
  std::unique_ptr<RfbClientManager> manager;

private:
  std::mutex m_mutex;
};

#endif
