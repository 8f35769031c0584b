#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/base/thread.h"
#include "kit/xmpp/xmpppump.h"
#include "tests/kit/xmpp/xmpptestclient.h"

namespace buzz {
namespace {

class StateLog : public sigslot::has_slots<> {
 public:
  void OnState(XmppEngine::State state) { states.push_back(state); }
  std::vector<XmppEngine::State> states;
};

// The pump on a real rtc thread (the current one, wrapped): its tasks run
// from posted wake-ups, and the client of an ended session goes away.
class XmppPumpTest : public ::testing::Test {
 protected:
  XmppPumpTest() { thread_.WrapCurrent(); }
  ~XmppPumpTest() override { thread_.UnwrapCurrent(); }

  FakeSocket* Login(XmppPump* pump, StateLog* log) {
    FakeSocket* socket = new FakeSocket(&server_, &socket_gone_);
    pump->client()->SignalStateChange.connect(log, &StateLog::OnState);
    XmppClientSettings settings;
    settings.set_user("alice");
    settings.set_host("velmar.test");
    settings.set_pass("secret");
    settings.set_resource("prc");
    pump->DoLogin(settings, socket);
    return socket;
  }
  // Runs posted messages and the socket until nothing is left.
  void Settle(FakeSocket* socket) {
    for (int i = 0; i < 100; ++i) {
      thread_.ProcessMessages(0);
      if (socket_gone_)
        return;
      socket->Flush();
      if (thread_.empty() && !server_.has_output())
        return;
    }
  }

  rtc::Thread thread_;
  ScriptedServer server_;
  bool socket_gone_ = false;
};

TEST_F(XmppPumpTest, RunsTheSessionFromPostedWakeUpsAndDropsAnEndedClient) {
  XmppPump pump(&thread_);
  StateLog log;
  FakeSocket* socket = Login(&pump, &log);
  // Nothing runs inside DoLogin: the login starts from the posted wake-up.
  EXPECT_TRUE(log.states.empty());
  Settle(socket);
  ASSERT_EQ(XmppEngine::STATE_OPEN, log.states.back());
  ASSERT_TRUE(pump.client());

  socket->ServerClose();
  EXPECT_EQ(nullptr, pump.client());
  Settle(socket);
  EXPECT_TRUE(socket_gone_);  // the client and its socket are deleted
  EXPECT_EQ(XmppEngine::STATE_CLOSED, log.states.back());
  EXPECT_EQ(1, std::count(log.states.begin(), log.states.end(),
                          XmppEngine::STATE_CLOSED));
}

TEST_F(XmppPumpTest, DeletingThePumpEndsTheSessionWithoutReports) {
  StateLog log;
  {
    XmppPump pump(&thread_);
    FakeSocket* socket = Login(&pump, &log);
    Settle(socket);
    ASSERT_EQ(XmppEngine::STATE_OPEN, log.states.back());
  }
  EXPECT_TRUE(socket_gone_);
  EXPECT_EQ(XmppEngine::STATE_OPEN, log.states.back());
  // The stream was closed politely.
  EXPECT_NE(std::string::npos,
            server_.raw_from_client().find("</stream:stream>"));
  // No wake-up of the deleted pump is left to run.
  thread_.ProcessMessages(0);
}

}  // namespace
}  // namespace buzz
