/*
 * Runs the XMPP client against a real server: login and refusal, pings, forced logout, oversized
 * stanzas, relay information, and a chat room with its pubsub node. Each test loads the testbed
 * description, logs in one or two sessions and attaches small recorders to tasks, room modules or
 * signals. Nothing happens between the calls: replies are handled only inside RunUntil, so every
 * step waits for a condition on a recorder before the next one relies on it. To show that
 * something does not happen, a test first waits for proof that the triggering stanza arrived, or
 * runs the loop for a fixed time.
 */
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/base/fakeclock.h"
#include "kit/xmpp/chatroommodule.h"
#include "kit/xmpp/constants.h"
#include "kit/xmpp/jingleinfotask.h"
#include "kit/xmpp/pingtask.h"
#include "kit/xmpp/pubsubnodeclient.h"
#include "tests/kit/xmpp/testbed/testbedsession.h"
#include "tests/kit/xmpp/stanzabounds.h"

namespace buzz {
namespace {

// Each test uses accounts of its own: a second login of an account forces
// the first one offline, and tests may run at the same time.
class TestbedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error = TestbedInfo::Load(&info_);
    // A failed assertion here makes gtest skip the test body, so the tests can rely on info_ being
    // filled.
    ASSERT_EQ("", error);
  }
  bool LoggedIn(TestbedSession* s) {
    // Waiting for closed as well lets a refused login fail at once, not after the full ten
    // seconds.
    return thread_.RunUntil([s] { return s->open() || s->closed(); }) &&
           s->open();
  }
  bool BothLoggedIn(TestbedSession* a, TestbedSession* b) {
    // Both logins are started before either is waited for; the one loop serves both sessions,
    // since they share the thread.
    a->Login();
    b->Login();
    return LoggedIn(a) && LoggedIn(b);
  }

  // Sessions keep a reference to this and run on thread_. They are locals of the test bodies, so
  // they are gone before these members are destroyed.
  TestbedInfo info_;
  TestThread thread_;
};

TEST_F(TestbedTest, LogsInOverStartTls) {
  TestbedSession s(info_, "user19");
  s.Login();
  ASSERT_TRUE(LoggedIn(&s));
  // The whole list is compared, so a repeated or additional state would fail the test as well.
  EXPECT_EQ((std::vector<XmppEngine::State>{XmppEngine::STATE_START,
                                            XmppEngine::STATE_OPENING,
                                            XmppEngine::STATE_OPEN}),
            s.states);
  EXPECT_EQ("user19@" + info_.domain + "/prc", s.client()->jid().Str());
  // The close is reported through the message loop, hence the wait that follows.
  s.pump()->DoDisconnect();
  EXPECT_TRUE(thread_.RunUntil([&] { return s.closed(); }));
  EXPECT_EQ(1, s.closes());
}

TEST_F(TestbedTest, RefusedLoginsCloseOnceAndUntrustedServersGetNoPassword) {
  // The first case replaces the stored password by a wrong one. The other two leave it empty, so
  // the session holds the account's real password and would send it if the certificate were
  // accepted.
  struct Case {
    const char* what;
    int port;
    std::string password;
    XmppEngine::Error error;
  } cases[] = {
      {"wrong password", info_.xmpp_port, "0123456789abcdef0123456789abcdef",
       XmppEngine::ERROR_UNAUTHORIZED},
      {"untrusted certificate", info_.untrusted_port, "",
       XmppEngine::ERROR_TLS},
      {"certificate of another host", info_.wronghost_port, "",
       XmppEngine::ERROR_TLS},
  };
  for (const Case& c : cases) {
    TestbedSession s(info_, "user19");
    s.Login(c.port, c.password);
    ASSERT_TRUE(thread_.RunUntil([&] { return s.closed(); })) << c.what;
    EXPECT_EQ(c.error, s.error) << c.what;
    EXPECT_EQ(1, s.closes()) << c.what;
    EXPECT_FALSE(s.open()) << c.what;
    if (c.error == XmppEngine::ERROR_TLS) {
      // The bytes recorded by the session must show no auth element, while starttls must be there:
      // that proves the connection got as far as TLS and that the recording works.
      EXPECT_EQ(std::string::npos, s.sent.find("<auth")) << c.what;
      EXPECT_NE(std::string::npos, s.sent.find("<starttls")) << c.what;
    }
    // Nothing more is reported later.
    thread_.RunUntil([] { return false; }, 100);
    EXPECT_EQ(1, s.closes()) << c.what;
  }
}

class PingCounter : public sigslot::has_slots<> {
 public:
  void OnResponse() { ++responses; }
  void OnTimeout() { ++timeouts; }
  int responses = 0;
  int timeouts = 0;
};

TEST_F(TestbedTest, PingsOnTheFakeClockAreAnsweredByTheServer) {
  // Created before the session, so that every timer of the session starts on the fake clock.
  // RunUntil still measures its limits in real time.
  rtc::ScopedFakeClock clock(1000000);
  TestbedSession s(info_, "user20");
  s.Login();
  ASSERT_TRUE(LoggedIn(&s));
  PingCounter counter;
  // Unlike in a test that wakes the task by hand, the task gets the thread here, and its wake-ups
  // arrive as messages of that thread.
  PingTask* ping = new PingTask(s.client(), thread_.thread(), 5000, 5000);
  ping->SignalPingResponse.connect(&counter, &PingCounter::OnResponse);
  ping->SignalPingTimeout.connect(&counter, &PingCounter::OnTimeout);
  ping->Start();
  ASSERT_TRUE(thread_.RunUntil([&] { return counter.responses == 1; }));
  // No new ping before the period is over.
  clock.AdvanceTimeMillis(4999);
  // Makes the thread look at its delayed messages again after the clock was moved.
  thread_.thread()->WakeUp();
  // The condition is never true, so this simply runs the loop for 200 ms, enough for an early ping
  // to show itself.
  thread_.RunUntil([] { return false; }, 200);
  EXPECT_EQ(1, counter.responses);
  for (int i = 2; i <= 3; ++i) {
    // The first step adds the 1 ms missing from the 4999 above and so completes 5000; the next
    // ping needs a full period of its own.
    clock.AdvanceTimeMillis(i == 2 ? 1 : 5000);
    thread_.thread()->WakeUp();
    ASSERT_TRUE(thread_.RunUntil([&] { return counter.responses == i; }));
  }
  EXPECT_EQ(0, counter.timeouts);
  EXPECT_TRUE(s.open());
}

// Records the subjects of the messages that reach a client.
class SubjectRecorder : public XmppTask {
 public:
  // Registered at the peek level, so it looks at stanzas without taking them from the tasks that
  // handle them.
  explicit SubjectRecorder(XmppTaskParentInterface* parent)
      : XmppTask(parent, XmppEngine::HL_PEEK) {}
  bool HandleStanza(const XmlElement* stanza) override {
    if (stanza->Name() == QN_MESSAGE && stanza->FirstNamed(QN_SUBJECT)) {
      // Sender and subject go into one string, so a test can check who sent what with a single
      // comparison.
      subjects.push_back(stanza->Attr(QN_FROM) + " " +
                         stanza->TextNamed(QN_SUBJECT));
      // Added together with the subject, so equal indexes belong to the same message. The size is
      // enough here, as bodies may be a quarter of a megabyte long.
      body_sizes.push_back(stanza->TextNamed(QN_BODY).size());
    }
    // False leaves the stanza to the other handlers; returning true would claim it.
    return false;
  }
  std::vector<std::string> subjects;
  std::vector<size_t> body_sizes;

 protected:
  // The task has no steps of its own. Staying blocked keeps it alive, and HandleStanza does all
  // the work.
  int ProcessStart() override { return STATE_BLOCKED; }
};

class RoomRecorder : public XmppChatroomHandler {
 public:
  void ChatroomEnteredStatus(XmppChatroomModule*, const XmlElement*,
                             XmppChatroomEnteredStatus status) override {
    // A refused entry leaves this false, so a test waiting for it runs into the time limit.
    entered = status == XMPP_CHATROOM_ENTERED_SUCCESS;
  }
  void ChatroomExitedStatus(XmppChatroomModule*,
                            XmppChatroomExitedStatus) override {
    entered = false;
  }
  void MemberEntered(XmppChatroomModule*,
                     const XmppChatroomMember* m) override {
    // Arrivals and departures share one list, marked by plus and minus, which keeps their order.
    events.push_back("+" + m->name());
  }
  void MemberExited(XmppChatroomModule*, const XmppChatroomMember* m) override {
    events.push_back("-" + m->name());
  }
  void MemberChanged(XmppChatroomModule*, const XmppChatroomMember*) override {}
  void MessageReceived(XmppChatroomModule*, const std::string& sender,
                       const std::string& type,
                       const std::string& body) override {
    messages.push_back(sender + " " + type + " " + body);
  }
  bool entered = false;
  std::vector<std::string> events;
  std::vector<std::string> messages;
};

// A room module of one session with its recorder.
struct Occupant {
  // The handler, the room and the nickname are set before the module joins the engine, so it is
  // complete when the first stanza arrives.
  Occupant(XmppClient* client, const Jid& room, const std::string& nick) {
    module.set_chatroom_handler(&handler);
    module.set_chatroom_jid(room);
    module.set_nickname(nick);
    module.RegisterEngine(client->engine());
  }
  // Declared before the module, which holds a pointer to it, and therefore destroyed after it.
  RoomRecorder handler;
  XmppChatroomModule module;
};

// A new name for each run, such as kx48213377, so that runs at the same time or rooms left over
// from earlier ones do not get in the way. The first to enter then creates the room.
std::string RandomRoom() {
  std::random_device rd;
  return "kx" + std::to_string(rd() % 100000000);
}

bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST_F(TestbedTest, ForcedOfflineOnlyFromTheServer) {
  TestbedSession a(info_, "user21"), b(info_, "user22");
  ASSERT_TRUE(BothLoggedIn(&a, &b));
  SubjectRecorder* recorder = new SubjectRecorder(a.client());
  recorder->Start();

  // From another user, straight to the session.
  XmlElement fake(QN_MESSAGE);
  // The full address with its resource, so the server delivers the message to this very session.
  fake.SetAttr(QN_TO, a.client()->jid().Str());
  fake.AddElement(new XmlElement(QN_SUBJECT))->SetBodyText("force-to-offline");
  b.client()->SendStanza(&fake);
  // Waits until the message has really reached a. Without this, the later check that a was not
  // forced offline could pass merely because nothing had arrived yet.
  ASSERT_TRUE(thread_.RunUntil([&] { return !recorder->subjects.empty(); }));
  EXPECT_EQ("user22@" + info_.domain + "/prc force-to-offline",
            recorder->subjects[0]);

  // As a room subject.
  Jid room(RandomRoom(), info_.rooms, "");
  // Declared after the sessions, so the modules are destroyed while the clients they were
  // registered with still exist.
  Occupant oa(a.client(), room, "user21"), ob(b.client(), room, "user22");
  RoomRecorder& ha = oa.handler;
  RoomRecorder& hb = ob.handler;
  XmppChatroomModule& ra = oa.module;
  XmppChatroomModule& rb = ob.module;
  // b creates the room, so it owns it and may set its subject.
  rb.RequestEnterChatroom("", "", "");
  ASSERT_TRUE(thread_.RunUntil([&] { return hb.entered; }));
  ra.RequestEnterChatroom("", "", "");
  ASSERT_TRUE(thread_.RunUntil([&] { return ha.entered; }));
  XmlElement subject(QN_MESSAGE);
  subject.SetAttr(QN_TO, room.Str());
  subject.SetAttr(QN_TYPE, STR_GROUPCHAT);
  subject.AddElement(new XmlElement(QN_SUBJECT))
      ->SetBodyText("force-to-offline");
  b.client()->SendStanza(&subject);
  // The subject seen by a's own module proves delivery, which gives the zero below its meaning for
  // both messages.
  ASSERT_TRUE(
      thread_.RunUntil([&] { return ra.subject() == "force-to-offline"; }));
  EXPECT_EQ(0, a.forced_offline);
  EXPECT_TRUE(a.open());
  // Both modules leave their engines before a is closed by the second login.
  ra.UnregisterEngine();
  rb.UnregisterEngine();

  // From the server: a second login of the same account.
  TestbedSession a2(info_, "user21");
  a2.Login();
  ASSERT_TRUE(LoggedIn(&a2));
  ASSERT_TRUE(thread_.RunUntil([&] { return a.closed(); }));
  // The same signal that the two imitations did not raise is now raised exactly once, on the old
  // session; the new one gets none.
  EXPECT_EQ(1, a.forced_offline);
  EXPECT_EQ(1, a.closes());
  EXPECT_EQ(0, a2.forced_offline);
}

// What another account can make the server relay: stanzas over the client's
// bounds are dropped with a Warning line each, and the session goes on.
TEST_F(TestbedTest, StanzasOverTheBoundsFromAnotherAccountAreDropped) {
  TestbedSession a(info_, "user25"), b(info_, "user26");
  ASSERT_TRUE(BothLoggedIn(&a, &b));
  // Set up before the first large stanza is sent, so that all three warnings are caught.
  WarningLog log;
  SubjectRecorder* recorder = new SubjectRecorder(a.client());
  recorder->Start();
  // Ends inside the open subject element; the lambda below adds the subject and closes both
  // elements.
  const std::string head = "<message type='chat' to='" +
                           a.client()->jid().Str() + "'><subject>";
  auto send = [&](TestbedSession* from, const std::string& subject,
                  const std::string& rest) {
    // Sent as raw text, so the stanza goes out exactly as written here.
    from->client()->SendRaw(head + subject + "</subject>" + rest +
                            "</message>");
  };
  const std::string from_b = "user26@" + info_.domain + "/prc ";

  // The server takes stanzas of up to 262144 bytes from a client. The client
  // counts names with their namespace URI: <y/> in a namespace of its own
  // costs 4 bytes on the wire and 17 in the client's count, so a stanza the
  // server takes can be just over the client's bound.
  const size_t near_limit = 262144 - 2000 - head.size();
  std::string over = "<body>" + std::string(near_limit, 'a') + "</body>";
  over += "<x xmlns='urn:velmar:test'>";
  // On the wire these take 200 * 4 = 800 bytes and, with the tags around them, still fit into the
  // 2000 bytes kept free. By the client's count they are 200 * 17 = 3400, more than that reserve.
  for (int i = 0; i < 200; ++i)
    over += "<y/>";
  over += "</x>";
  // The first three break one bound each: depth, number of attributes, size. The fourth has the
  // same long body as the third but not the small elements, so it has to pass.
  send(&b, "deep", Nested(1000));
  send(&b, "wide", "<x xmlns='urn:velmar:test'" + Attributes(300) + "/>");
  send(&b, "over", over);
  send(&b, "large", "<body>" + std::string(near_limit, 'a') + "</body>");
  send(&b, "after", "<body>still here</body>");
  // The server relays messages from one sender in order, so once the last one is here the three
  // dropped ones have been dealt with. The comparison of the whole list shows that none of them
  // came through.
  ASSERT_TRUE(thread_.RunUntil([&] { return recorder->subjects.size() >= 2; }));
  EXPECT_EQ((std::vector<std::string>{from_b + "large", from_b + "after"}),
            recorder->subjects);
  // The long body arrives in full length, not cut at some smaller limit.
  EXPECT_EQ(near_limit, recorder->body_sizes[0]);
  // Cuts the trailing blank off from_b, so the text matches the sender as it stands in the log
  // line.
  const std::string from = " from " + from_b.substr(0, from_b.size() - 1);
  EXPECT_EQ(1, log.Count("Dropped an XMPP stanza that is nested too deep: "
                         "<message>" + from))
      << log.text();
  EXPECT_EQ(1, log.Count("Dropped an XMPP stanza that is too many attributes: "
                         "<message>" + from))
      << log.text();
  EXPECT_EQ(1, log.Count("Dropped an XMPP stanza that is too large: "
                         "<message>" + from))
      << log.text();

  // The session is online: the server answers its ping.
  PingCounter counter;
  PingTask* ping = new PingTask(a.client(), thread_.thread(), 5000, 5000);
  ping->SignalPingResponse.connect(&counter, &PingCounter::OnResponse);
  ping->Start();
  ASSERT_TRUE(thread_.RunUntil([&] { return counter.responses == 1; }));
  EXPECT_TRUE(a.open());
  EXPECT_EQ(0, a.closes());
  // Checked again after the ping: three drops in total, so neither the passing messages nor the
  // server's answer was counted among them.
  EXPECT_EQ(3, log.Count("Dropped an XMPP stanza")) << log.text();
}

class RelayRecorder : public sigslot::has_slots<> {
 public:
  void OnInfo(const std::string& token, const std::vector<std::string>& relays,
              const std::vector<rtc::SocketAddress>& stuns) {
    ++reports;
    // The parameters have the same names as the fields, so the fields need the explicit this.
    this->token = token;
    this->relays = relays;
    // Entries are added and not replaced, so after several reports this holds the addresses of all
    // of them, while relays holds the latest list.
    for (const auto& a : stuns)
      this->stuns.push_back(a.ToString());
  }
  int reports = 0;
  std::string token = "unset";
  std::vector<std::string> relays;
  std::vector<std::string> stuns;
};

TEST_F(TestbedTest, RelayInformationFromTheServer) {
  TestbedSession s(info_, "user23");
  s.Login();
  ASSERT_TRUE(LoggedIn(&s));
  RelayRecorder recorder;
  JingleInfoTask* task = new JingleInfoTask(s.client());
  task->SignalJingleInfo.connect(&recorder, &RelayRecorder::OnInfo);
  // The refresh is asked for before the task starts, and the query then goes out once the loop
  // runs.
  task->RefreshJingleInfoNow();
  task->Start();
  ASSERT_TRUE(thread_.RunUntil([&] { return recorder.reports > 0; }));
  // The server's answer brings no token; the empty string also shows that the initial unset was
  // overwritten.
  EXPECT_EQ("", recorder.token);
  // An assertion and not an expectation, because the next line reads the first element.
  ASSERT_FALSE(recorder.relays.empty());
  EXPECT_EQ(info_.address, recorder.relays[0]);
  EXPECT_TRUE(Has(recorder.stuns, info_.address + ":3478"));
}

class ItemRecorder : public sigslot::has_slots<> {
 public:
  void OnItems(PubSubNodeClient*, const std::vector<PubSubItem>& items) {
    for (const PubSubItem& item : items) {
      const XmlElement* payload = item.elem->FirstElement();
      // The publisher is an address in the room, so its resource is the nickname there. A
      // retraction comes without a publisher and leaves two blanks between the id and the word
      // retracted.
      seen.push_back(item.itemid + " " + Jid(item.publisher).resource() + " " +
                     (payload ? payload->Attr(QN_NICK) : "retracted"));
    }
  }
  void OnPublished(PubSubNodeClient*, const std::string&, const XmlElement*) {
    ++published;
  }
  void OnRetracted(PubSubNodeClient*, const std::string&) { ++retracted; }
  std::vector<std::string> seen;
  int published = 0;
  int retracted = 0;
};

TEST_F(TestbedTest, TwoClientsInOneRoom) {
  TestbedSession a(info_, "user24"), b(info_, "user18");
  ASSERT_TRUE(BothLoggedIn(&a, &b));
  const std::string room_id = RandomRoom();
  Jid room(room_id, info_.rooms, "");
  Occupant oa(a.client(), room, "user24"), ob(b.client(), room, "user18");
  RoomRecorder& ha = oa.handler;
  RoomRecorder& hb = ob.handler;
  XmppChatroomModule& ra = oa.module;
  XmppChatroomModule& rb = ob.module;

  ra.RequestEnterChatroom("", "", "");
  ASSERT_TRUE(thread_.RunUntil([&] { return ha.entered; }));
  rb.RequestEnterChatroom("", "", "");
  // Two conditions, because b's own entry and the notice of it to a travel on separate connections
  // and can arrive in either order.
  ASSERT_TRUE(thread_.RunUntil([&] { return hb.entered && Has(ha.events, "+user18"); }));
  // b is told about a, who was there before, and gets no entry for itself.
  EXPECT_EQ(std::vector<std::string>{"+user24"}, hb.events);

  // Chinese and a character beyond the BMP, with markup, both ways.
  const std::string text = "你好，世界 😀𠀋 <b>&amp;</b>";
  // The text has to arrive character for character: the tags stay text and the entity is not
  // decoded once too often.
  rb.SendGroupchatMessage(text);
  ASSERT_TRUE(thread_.RunUntil([&] { return !ha.messages.empty(); }));
  EXPECT_EQ("user18 groupchat " + text, ha.messages[0]);
  ra.SendGroupchatMessage(text + " ✓");
  // A room also sends a message back to its author, so b's list has its own message in it too.
  // That is why the reply is searched for and not expected at a fixed index.
  ASSERT_TRUE(thread_.RunUntil(
      [&] { return Has(hb.messages, "user24 groupchat " + text + " ✓"); }));

  // A media-state item published and retracted by a, seen by b with a as
  // its publisher.
  Jid service(std::string(), info_.pubsub, std::string());
  ItemRecorder ia, ib;
  PubSubNodeClient pa(a.client(), service, room_id);
  PubSubNodeClient pb(b.client(), service, room_id);
  pa.SignalPublishResult.connect(&ia, &ItemRecorder::OnPublished);
  pa.SignalRetractResult.connect(&ia, &ItemRecorder::OnRetracted);
  pb.SignalItems.connect(&ib, &ItemRecorder::OnItems);
  // Asked for before a publishes. The item may then reach b in the answer or as a notification,
  // and the check below accepts both.
  pb.RequestItems();
  XmlElement* payload = new XmlElement(QName("quenlor:muc#media", "audio-mute"));
  payload->SetAttr(QN_NICK, "user24");
  // The caller may pass null when it does not need the id of the task.
  pa.PublishItem("audio-mute:user24", {payload}, nullptr);
  // The result for a and the notification for b are independent, so both are waited for together.
  ASSERT_TRUE(thread_.RunUntil([&] {
    return ia.published == 1 && Has(ib.seen, "audio-mute:user24 user24 user24");
  }));
  pa.RetractItem("audio-mute:user24", nullptr);
  ASSERT_TRUE(thread_.RunUntil([&] {
    // The two blanks stand for the publisher that a retraction does not name.
    return ia.retracted == 1 && Has(ib.seen, "audio-mute:user24  retracted");
  }));

  rb.RequestExitChatroom();
  // a must see the departure, so the exit is confirmed by the server and not just by b's own
  // state.
  ASSERT_TRUE(thread_.RunUntil([&] { return Has(ha.events, "-user18"); }));
  EXPECT_FALSE(hb.entered);
  // Done while both sessions are still logged in, so the modules let go of engines that still
  // exist.
  ra.UnregisterEngine();
  rb.UnregisterEngine();
}

}  // namespace
}  // namespace buzz
