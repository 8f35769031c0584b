/*
 * Drives a whole client against a scripted server and checks what its owner can observe: the
 * reported states, the raw traffic and the forced-offline notice. XmppTestClient either logs in
 * during construction or, when passed false, waits for Start() so that failures can be set up
 * first. After an action on the socket or client, Run() lets the pending work happen, and the
 * recorded states are then compared. Those records stay readable after the client itself is gone.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/xmpp/constants.h"
#include "tests/kit/xmpp/xmpptestclient.h"

namespace buzz {
namespace {

int Closes(const std::vector<XmppEngine::State>& states) {
  return static_cast<int>(
      std::count(states.begin(), states.end(), XmppEngine::STATE_CLOSED));
}

TEST(XmppClientTest, LogsInAndReportsEachStateOnce) {
  XmppTestClient t;
  ASSERT_TRUE(t.alive());
  // The extra parentheses keep the commas inside the braces from being read as separators of the
  // macro's arguments.
  EXPECT_EQ((std::vector<XmppEngine::State>{XmppEngine::STATE_START,
                                            XmppEngine::STATE_OPENING,
                                            XmppEngine::STATE_OPEN}),
            t.states);
  EXPECT_EQ("alice@velmar.test/prc", t.client()->jid().Str());
  EXPECT_EQ("velmar.test", t.socket()->tls_host_name);
}

// Every way a session can end reports STATE_CLOSED exactly once, and the
// client task then ends (the runner deletes client and socket).
TEST(XmppClientTest, EverySessionEndReportsClosedExactlyOnce) {
  enum How { kConnectRefused, kTlsFails, kWrongPassword, kServerDrops,
             kStreamError, kDisconnect, kDisconnectBeforeConnect };
  struct Case {
    const char* what;
    How how;
  } cases[] = {
      {"connect refused", kConnectRefused},
      {"TLS fails", kTlsFails},
      {"wrong password", kWrongPassword},
      {"server drops the connection", kServerDrops},
      {"stream error", kStreamError},
      {"disconnect", kDisconnect},
      {"disconnect while connecting", kDisconnectBeforeConnect},
  };
  for (const Case& c : cases) {
    ScriptedServer::Options options;
    if (c.how == kWrongPassword)
      options.password = "other";
    XmppTestClient t(false, options);
    // The socket flags are set before Start(), since the connection attempt is what reads them.
    t.socket()->connect_fails = c.how == kConnectRefused;
    t.socket()->tls_fails = c.how == kTlsFails;
    t.client()->Start();
    // There is no Run() between Start() and this call, so the client is told to disconnect before
    // the connection attempt has had a chance to finish.
    if (c.how == kDisconnectBeforeConnect) {
      t.client()->Disconnect();
    }
    t.Run();
    if (c.how == kServerDrops) {
      t.socket()->ServerClose();
      t.Run();
    } else if (c.how == kStreamError) {
      t.Inject("<stream:error><conflict "
               "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>");
    } else if (c.how == kDisconnect) {
      t.client()->Disconnect();
      t.Run();
    }
    EXPECT_EQ(1, Closes(t.states)) << c.what;
    EXPECT_EQ(XmppEngine::STATE_CLOSED, t.states.back()) << c.what;
    EXPECT_FALSE(t.alive()) << c.what;
    // When the connection or TLS fails, no credentials may have left the client, not even encoded
    // ones.
    if (c.how == kTlsFails || c.how == kConnectRefused) {
      EXPECT_EQ(std::string::npos,
                t.server().raw_from_client().find("<auth"))
          << c.what;
    }
  }
}

// Calls back into the client from within its own close report. It counts reports of any state, so
// an extra one of a different kind would be caught too.
class Disconnector : public sigslot::has_slots<> {
 public:
  explicit Disconnector(XmppClient* client) : client_(client) {}
  void OnState(XmppEngine::State state) {
    ++reports;
    if (state == XmppEngine::STATE_CLOSED)
      client_->Disconnect();
  }
  XmppClient* client_;
  int reports = 0;
};

TEST(XmppClientTest, ASlotThatDisconnectsOnCloseGetsNoSecondReport) {
  XmppTestClient t;
  Disconnector d(t.client());
  // The slot is connected after the login, so the earlier states are not counted and the close
  // must be its single report.
  t.client()->SignalStateChange.connect(&d, &Disconnector::OnState);
  t.socket()->ServerClose();
  t.Run();
  EXPECT_EQ(1, d.reports);
  EXPECT_EQ(1, Closes(t.states));
}

class ByteLog : public sigslot::has_slots<> {
 public:
  // The bytes come with a length and are appended by it, so no terminating zero is assumed.
  void In(const char* bytes, int len) { in.append(bytes, len); }
  void Out(const char* bytes, int len) { out.append(bytes, len); }
  std::string in, out;
};

TEST(XmppClientTest, TrafficSignalsCarryTheBytesAndForcedOfflineIsRelayed) {
  XmppTestClient t;
  ByteLog log;
  // The log is attached once login is over, so it holds just the presence and the injected message
  // and can be compared byte for byte. The forced-offline message is logged as input even though
  // it is also relayed as a signal.
  t.client()->SignalLogInput.connect(&log, &ByteLog::In);
  t.client()->SignalLogOutput.connect(&log, &ByteLog::Out);
  XmlElement presence(QN_PRESENCE);
  t.client()->SendStanza(&presence);
  t.Inject("<message from='velmar.test'><subject>force-to-offline</subject>"
           "</message>");
  EXPECT_EQ("<presence/>", log.out);
  EXPECT_EQ("<message from='velmar.test'><subject>force-to-offline</subject>"
            "</message>",
            log.in);
  EXPECT_EQ(1, t.forced_offline);
  t.Inject("<message from='bob@velmar.test/prc'><subject>force-to-offline"
           "</subject></message>");
  EXPECT_EQ(1, t.forced_offline);
}

}  // namespace
}  // namespace buzz
