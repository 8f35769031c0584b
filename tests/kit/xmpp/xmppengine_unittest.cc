/*
 * Tests the protocol engine alone, without sockets or a task runner. The fixture plays all the
 * engine's outside roles: it passes output to a scripted server, answers the TLS request, and
 * records states, closes and stanzas. Server replies wait in a queue until Pump() feeds them back,
 * so a test decides when the engine hears anything. A typical test logs in, injects XML as if the
 * server had sent it, and then compares state, error and records.
 */
#include <errno.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/xmpp/constants.h"
#include "kit/xmpp/xmppengineimpl.h"
#include "tests/kit/xmpp/scriptedserver.h"
#include "tests/kit/xmpp/stanzabounds.h"

namespace buzz {
namespace {

// The engine over a byte pipe to a scripted server; TLS is a flag.
class EngineFixture : public XmppOutputHandler,
                      public XmppSessionHandler,
                      public XmppStanzaHandler {
 public:
  // The handlers and account details are set here, but nothing is sent until Connect(), so a test
  // can still change tls_ok or register stanza handlers first.
  explicit EngineFixture(const ScriptedServer::Options& options =
                             ScriptedServer::Options())
      : server(options) {
    engine.SetOutputHandler(this);
    engine.SetSessionHandler(this);
    engine.SetUser(Jid("alice@velmar.test"));
    engine.SetPassword("secret");
    engine.SetRequestedResource("prc");
  }

  // Moves server output to the engine until a round brings none. The engine's answers go straight
  // to the server through WriteOutput and may queue more, hence the loop; the cap of 100 rounds
  // keeps an endless exchange from hanging the test.
  void Pump() {
    for (int i = 0; i < 100; ++i) {
      std::string out = server.TakeOutput();
      if (out.empty())
        return;
      engine.HandleInput(out.data(), out.size());
    }
  }

  void Login() {
    engine.Connect();
    Pump();
  }

  // Returns after the exchange has settled, so the results can be checked at once.
  void Inject(const std::string& xml) {
    server.Send(xml);
    Pump();
  }

  // XmppOutputHandler.
  void WriteOutput(const char* bytes, size_t len) override {
    server.FromClient(bytes, len);
  }
  // Reports the outcome from inside the engine's own call, so the engine must cope with
  // TlsStarted() or ConnectionClosed() before StartTls returns. A failed handshake looks like a
  // lost connection with code 1.
  void StartTls(const std::string& domain) override {
    tls_domain = domain;
    if (tls_ok)
      engine.TlsStarted();
    else
      engine.ConnectionClosed(1);
  }
  void CloseConnection() override { ++closes; }

  // XmppSessionHandler.
  void OnStateChange(int state) override { states.push_back(state); }
  void OnForcedOffline() override { ++forced_offline; }

  // XmppStanzaHandler (registered by tests that want it).
  bool HandleStanza(const XmlElement* stanza) override {
    seen.push_back(stanza->Str());
    return take;
  }

  ScriptedServer server;
  XmppEngineImpl engine;
  bool tls_ok = true;
  bool take = true;
  std::string tls_domain;
  int closes = 0;
  int forced_offline = 0;
  std::vector<int> states;
  std::vector<std::string> seen;
};

TEST(XmppEngineTest, LogsInOverTlsWithThePasswordOnlyAfterTls) {
  EngineFixture f;
  f.Login();
  EXPECT_EQ(XmppEngine::STATE_OPEN, f.engine.GetState());
  // States arrive as plain ints, so this also pins the numeric values of the enumerators, not just
  // their order.
  EXPECT_EQ((std::vector<int>{1, 2, 3}), f.states);
  EXPECT_EQ("velmar.test", f.tls_domain);
  EXPECT_EQ("alice@velmar.test/prc", f.engine.FullJid().Str());
  const std::string& raw = f.server.raw_from_client();
  EXPECT_NE(std::string::npos, raw.find("mechanism=\"PLAIN\""));
  // The search covers just the bytes the server had received when TLS began. The auth element must
  // be missing there, while the check above shows that PLAIN was used in the stream as a whole.
  EXPECT_EQ(std::string::npos,
            raw.substr(0, f.server.bytes_before_tls()).find("<auth"));
  EXPECT_NE(std::string::npos, raw.find("<resource>prc</resource>"));
}

TEST(XmppEngineTest, FailuresCloseOnceWithTheirErrorAndNoPasswordBeforeTls) {
  // Without a TLS offer the engine gives up with ERROR_TLS and does not go on in clear text. In
  // the last case the server expects "other" while the fixture still sends "secret", so the
  // failure comes after TLS and has its own error.
  struct Case {
    const char* what;
    bool offer_tls;
    bool tls_ok;
    std::string password;
    XmppEngine::Error error;
  } cases[] = {
      {"no TLS offered", false, true, "secret", XmppEngine::ERROR_TLS},
      {"TLS handshake fails", true, false, "secret", XmppEngine::ERROR_TLS},
      {"wrong password", true, true, "other", XmppEngine::ERROR_UNAUTHORIZED},
  };
  for (const Case& c : cases) {
    ScriptedServer::Options options;
    options.offer_tls = c.offer_tls;
    options.password = c.password;
    EngineFixture f(options);
    f.tls_ok = c.tls_ok;
    f.Login();
    EXPECT_EQ(XmppEngine::STATE_CLOSED, f.engine.GetState()) << c.what;
    EXPECT_EQ(c.error, f.engine.GetError(nullptr)) << c.what;
    EXPECT_EQ(1, std::count(f.states.begin(), f.states.end(),
                            int(XmppEngine::STATE_CLOSED)))
        << c.what;
    // The engine must also ask for the connection to be closed, and just once, even when the
    // fixture itself reported the connection as lost.
    EXPECT_EQ(1, f.closes) << c.what;
    if (c.error == XmppEngine::ERROR_TLS) {
      EXPECT_EQ(std::string::npos, f.server.raw_from_client().find("<auth"))
          << c.what;
    }
    // Anything after the close changes nothing.
    f.engine.ConnectionClosed(0);
    f.engine.Disconnect();
    EXPECT_EQ(1, std::count(f.states.begin(), f.states.end(),
                            int(XmppEngine::STATE_CLOSED)))
        << c.what;
  }
}

TEST(XmppEngineTest, BrokenStreamsClose) {
  // All three inputs arrive on an open stream, and each must leave its own error, so that a caller
  // can tell a server's complaint from damaged XML and from an orderly end.
  struct Case {
    const char* what;
    std::string input;
    XmppEngine::Error error;
  } cases[] = {
      {"stream error",
       "<stream:error><conflict "
       "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>",
       XmppEngine::ERROR_STREAM},
      {"bad XML", "<message></iq>", XmppEngine::ERROR_XML},
      {"stream end", "</stream:stream>", XmppEngine::ERROR_DOCUMENT_CLOSED},
  };
  for (const Case& c : cases) {
    EngineFixture f;
    f.Login();
    f.Inject(c.input);
    EXPECT_EQ(XmppEngine::STATE_CLOSED, f.engine.GetState()) << c.what;
    EXPECT_EQ(c.error, f.engine.GetError(nullptr)) << c.what;
    EXPECT_EQ(4, f.states.back()) << c.what;
  }
  EngineFixture f;
  f.Login();
  f.Inject("<stream:error><conflict "
           "xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>");
  // The element sent by the server stays available after the close, for callers that need its
  // details.
  ASSERT_TRUE(f.engine.GetStreamError());
}

TEST(XmppEngineTest, ALoginPastItsDeadlineClosesOnceAndAnOpenStreamStays) {
  EngineFixture silent;
  // Pump() is not called in this part, so whatever the server queues never reaches the engine.
  silent.engine.Connect();  // the server never answers
  silent.engine.LoginTimedOut();
  // The second call finds the engine closed and must add neither a state nor a close request.
  silent.engine.LoginTimedOut();
  int subcode = 0;
  EXPECT_EQ(XmppEngine::ERROR_NETWORK_TIMEOUT,
            silent.engine.GetError(&subcode));
  EXPECT_EQ(ETIMEDOUT, subcode);
  // STATE_OPENING is absent because no reply was processed: the engine goes from start directly to
  // closed.
  EXPECT_EQ((std::vector<int>{XmppEngine::STATE_START,
                              XmppEngine::STATE_CLOSED}),
            silent.states);
  EXPECT_EQ(1, silent.closes);
  EXPECT_EQ(std::string::npos, silent.server.raw_from_client().find("<auth"));

  EngineFixture open;
  open.Login();
  // A deadline that fires late, after the login has succeeded, must leave the session alone.
  open.engine.LoginTimedOut();
  EXPECT_EQ(XmppEngine::STATE_OPEN, open.engine.GetState());
  EXPECT_EQ(0, open.closes);
}

// What a peer sends through the server ends no stream: a stanza over a
// parser bound is dropped and the next one is dispatched.
TEST(XmppEngineTest, PeerStanzasOverABoundAreDroppedAndTheStreamGoesOn) {
  EngineFixture f;
  f.Login();
  // Registered after the login, so seen holds just what the injected messages lead to.
  f.engine.AddStanzaHandler(&f, XmppEngine::HL_ALL);
  f.Inject("<message from='mallory@velmar.test/prc'>" + Nested(1000) +
           "</message>");
  f.Inject("<message from='mallory@velmar.test/prc'" + Attributes(300) +
           "/>");
  f.Inject("<message from='bob@velmar.test/prc'><body>hi</body></message>");
  EXPECT_EQ(XmppEngine::STATE_OPEN, f.engine.GetState());
  EXPECT_EQ(0, f.closes);
  // A count of one shows that both oversized messages were dropped before dispatch, and the sender
  // shows that the survivor is the last one.
  ASSERT_EQ(1u, f.seen.size());
  EXPECT_NE(std::string::npos, f.seen[0].find("bob@velmar.test/prc"));
}

TEST(XmppEngineTest, ForcedOfflineOnlyFromTheServer) {
  // The notice counts when it has no sender or comes from the bare server domain, compared without
  // regard to case. A user, a resource on the server or a conference host does not qualify, or
  // another account could log the user out. A body ahead of the subject rules it out too.
  struct Case {
    const char* what;
    std::string stanza;
    bool forced;
  } cases[] = {
      {"no from",
       "<message><subject>force-to-offline</subject></message>", true},
      {"server domain",
       "<message from='velmar.test'><subject>force-to-offline</subject>"
       "</message>",
       true},
      {"server domain in capitals",
       "<message from='VELMAR.test'><subject>force-to-offline</subject>"
       "</message>",
       true},
      {"another user",
       "<message from='mallory@velmar.test/prc'><subject>force-to-offline"
       "</subject></message>",
       false},
      {"a server resource",
       "<message from='velmar.test/x'><subject>force-to-offline</subject>"
       "</message>",
       false},
      {"room subject",
       "<message type='groupchat' from='room@conference.velmar.test/bob'>"
       "<subject>force-to-offline</subject></message>",
       false},
      {"room itself",
       "<message type='groupchat' from='conference.velmar.test'>"
       "<subject>force-to-offline</subject></message>",
       false},
      {"subject after body",
       "<message><body>x</body><subject>force-to-offline</subject>"
       "</message>",
       false},
      {"other subject", "<message><subject>hello</subject></message>", false},
  };
  for (const Case& c : cases) {
    // A new engine for each case keeps the counts at zero or one, independent of the cases before
    // it.
    EngineFixture f;
    f.Login();
    f.engine.AddStanzaHandler(&f, XmppEngine::HL_ALL);
    f.Inject(c.stanza);
    EXPECT_EQ(c.forced ? 1 : 0, f.forced_offline) << c.what;
    // A forced offline never reaches the handlers; anything else does.
    EXPECT_EQ(c.forced ? 0u : 1u, f.seen.size()) << c.what;
    EXPECT_EQ(XmppEngine::STATE_OPEN, f.engine.GetState()) << c.what;
  }
}

TEST(XmppEngineTest, UnhandledRequestsAreAnsweredExceptJingle) {
  // An iq of type get or set expects a reply, so the engine sends an error when no handler takes
  // it. A Jingle set is left unanswered. A result or error must not be answered, as two sides
  // could then reply to each other without end, and a message expects no reply.
  struct Case {
    const char* what;
    std::string stanza;
    bool answered;
  } cases[] = {
      {"ping get",
       "<iq type='get' id='p1' from='velmar.test'><ping xmlns='urn:xmpp:ping'/>"
       "</iq>",
       true},
      {"unknown set",
       "<iq type='set' id='s1' from='bob@velmar.test/prc'><query "
       "xmlns='x:y'/></iq>",
       true},
      {"jingle set",
       "<iq type='set' id='j1' from='bob@velmar.test/prc'><jingle "
       "xmlns='urn:xmpp:jingle:1' action='session-initiate'/></iq>",
       false},
      {"result", "<iq type='result' id='r1' from='velmar.test'/>", false},
      {"error", "<iq type='error' id='e1' from='velmar.test'/>", false},
      {"message", "<message from='bob@velmar.test'><body>x</body></message>",
       false},
  };
  for (const Case& c : cases) {
    EngineFixture f;
    f.Login();
    f.Inject(c.stanza);
    if (!c.answered) {
      // This relies on last() still being null after the login, so a non-null value would mean
      // that an answer was sent.
      EXPECT_EQ(nullptr, f.server.last()) << c.what;
      continue;
    }
    const XmlElement* answer = f.server.last();
    ASSERT_TRUE(answer) << c.what;
    // Parsing the request again gives the expected values: the answer must repeat its id and go
    // back to its sender, which is how the requester matches the two.
    std::unique_ptr<XmlElement> request = XmlElement::ForStr(c.stanza);
    EXPECT_EQ("error", answer->Attr(QN_TYPE)) << c.what;
    EXPECT_EQ(request->Attr(QN_ID), answer->Attr(QN_ID)) << c.what;
    EXPECT_EQ(request->Attr(QN_FROM), answer->Attr(QN_TO)) << c.what;
    const XmlElement* error = answer->FirstNamed(QN_ERROR);
    ASSERT_TRUE(error) << c.what;
    EXPECT_TRUE(error->FirstNamed(QN_STANZA_FEATURE_NOT_IMPLEMENTED))
        << c.what;
  }
}

// Logs its name when called and returns a fixed verdict. The log belongs to the test and must
// outlive the handler; the name is kept as a bare pointer, which suits the string literals used
// here.
class Taker : public XmppStanzaHandler {
 public:
  Taker(const char* name, bool take, std::vector<std::string>* log)
      : name_(name), take_(take), log_(log) {}
  bool HandleStanza(const XmlElement*) override {
    log_->push_back(name_);
    return take_;
  }

 private:
  const char* name_;
  bool take_;
  std::vector<std::string>* log_;
};

TEST(XmppEngineTest, PeekersSeeAllAndTheFirstTakerEndsTheDispatch) {
  EngineFixture f;
  f.Login();
  std::vector<std::string> log;
  Taker all("all", true, &log), type("type", false, &log),
      single("single", true, &log), peek("peek", true, &log),
      late("late-single", true, &log);
  // Levels are registered in nearly the reverse of their dispatch order, so the expected sequence
  // can come from the level alone and not from the time of registration.
  f.engine.AddStanzaHandler(&all, XmppEngine::HL_ALL);
  f.engine.AddStanzaHandler(&type, XmppEngine::HL_TYPE);
  f.engine.AddStanzaHandler(&single, XmppEngine::HL_SINGLE);
  f.engine.AddStanzaHandler(&peek, XmppEngine::HL_PEEK);
  f.engine.AddStanzaHandler(&late, XmppEngine::HL_SINGLE);
  f.Inject("<message/>");
  // The peeker returns true as well, yet dispatch goes on, so its verdict is ignored. The single
  // handler then takes the stanza, which keeps the later one on its level, and the type and all
  // levels, from being called.
  EXPECT_EQ((std::vector<std::string>{"peek", "single"}), log);
  log.clear();
  f.engine.RemoveStanzaHandler(&single);
  f.engine.RemoveStanzaHandler(&late);
  f.Inject("<message/>");
  // With both single handlers removed the stanza falls through: type sees it but returns false, so
  // all gets it next.
  EXPECT_EQ((std::vector<std::string>{"peek", "type", "all"}), log);
}

}  // namespace
}  // namespace buzz
