/*
 * Plays hand-written Jingle stanzas into a SessionManager that has a TunnelSessionClient attached,
 * and checks the answers, the session count and the tunnels announced. The text builders make a
 * stanza, Play parses it and hands it over on thread_, and the slots store what comes out in sent_
 * and incoming_. Manager, client and sessions are used only inside On, which blocks until the
 * thread has run the call, so the test body can read the stored results afterwards without a lock.
 * The last test needs no fixture: it writes a TransportInfo out and reads it back.
 */
#include "kit/p2p/sessionmanager.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "kit/base/thread.h"
#include "kit/p2p/transportinfo.h"
#include "kit/p2p/tunnelsessionclient.h"

namespace cricket {
namespace {

const char kMe[] = "user17@velmar.test/prc";
const char kPeer[] = "user18@velmar.test/prc";

std::string Iq(const std::string& from, const std::string& jingle) {
  return "<iq xmlns='jabber:client' type='set' id='r1' to='" + std::string(kMe) +
         "' from='" + from + "'>" + jingle + "</iq>";
}

// The port is text rather than a number so that a test can pass what no port field could hold,
// such as "99999", which is above 65535, or "5e3".
std::string Transport(const std::string& port = "5000") {
  return "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1' ufrag='abcd' "
         "pwd='0123456789abcdef0123456789'><candidate component='1' foundation='1' "
         "generation='0' id='c1' ip='127.0.0.1' port='" + port +
         "' priority='2130706431' protocol='udp' type='host'/></transport>";
}

// The initiator attribute stays kPeer whatever sender Iq is given, so the bare sender case differs
// from a good request in its from address alone.
std::string Initiate(const std::string& sid, const std::string& description,
                     const std::string& transport = Transport()) {
  return "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='" + sid +
         "' initiator='" + kPeer + "'><content creator='initiator' name='tunnel'>" +
         description + transport + "</content></jingle>";
}

const char kTunnel[] =
    "<description xmlns='quenlor:jingle:tunnel'><type>pipetcp:5900</type></description>";

// A session manager with the tunnel client on a thread of its own; stanzas
// are played in and what it sends is kept.
class SessionManagerTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(thread_.Start());
    allocator_.set_flags(PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY);
    allocator_.set_local_addresses({"127.0.0.1"});
    On([&] {
      manager_.reset(new SessionManager(&allocator_, &thread_));
      manager_->SignalOutgoingMessage.connect(this, &SessionManagerTest::OnOutgoing);
      client_.reset(new TunnelSessionClient(buzz::Jid(kMe), manager_.get()));
      client_->SignalIncomingTunnel.connect(this, &SessionManagerTest::OnIncoming);
    });
  }
  // The client goes first because it was built with a raw pointer to the manager. Both are
  // destroyed on the thread they worked on, so that thread has to be stopped last.
  void TearDown() override {
    On([&] {
      client_.reset();
      manager_.reset();
    });
    thread_.Stop();
  }
  template <class F>
  void On(F f) { thread_.Invoke<void>(f); }
  // A failed ASSERT in here leaves only the lambda, so the test itself goes on with whatever sent_
  // held before.
  void Play(const std::string& xml) {
    On([&] {
      std::unique_ptr<buzz::XmlElement> stanza = buzz::XmlElement::ForStr(xml);
      ASSERT_TRUE(stanza);
      ASSERT_TRUE(manager_->IsSessionMessage(stanza.get()));
      manager_->OnIncomingMessage(stanza.get());
    });
  }
  // Runs what the thread has posted so far.
  void Settle() {
    // The marker task queues behind everything already posted; work that those tasks post in turn
    // may still be waiting when this returns.
    std::promise<void> done;
    thread_.PostTask([&done] { done.set_value(); });
    done.get_future().wait();
  }
  void OnOutgoing(SessionManager*, const buzz::XmlElement* stanza) {
    sent_.push_back(stanza->Str());
  }
  void OnIncoming(TunnelSessionClient*, buzz::Jid jid, std::string text, Session* session) {
    incoming_.push_back(text);
    last_session_ = session;
  }
  // The error condition of the last stanza sent, "result", or "".
  std::string LastAnswer() {
    if (sent_.empty()) return "";
    const std::string& s = sent_.back();
    if (s.find("type=\"result\"") != std::string::npos) return "result";
    for (const char* c : {"bad-request", "item-not-found", "feature-not-implemented", "conflict"})
      if (s.find(c) != std::string::npos) return c;
    return "other";
  }

  rtc::Thread thread_;
  HttpPortAllocator allocator_{"prc"};
  std::unique_ptr<SessionManager> manager_;
  std::unique_ptr<TunnelSessionClient> client_;
  std::vector<std::string> sent_;
  std::vector<std::string> incoming_;
  Session* last_session_ = nullptr;
};

TEST_F(SessionManagerTest, MalformedOrForeignRequestsAreRefused) {
  const struct {
    const char* name;
    std::string xml;
    const char* answer;
  } cases[] = {
      {"no content", Iq(kPeer, "<jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' "
                               "sid='s1'/>"), "bad-request"},
      {"port out of range", Iq(kPeer, Initiate("s2", kTunnel, Transport("99999"))), "bad-request"},
      {"port not a number", Iq(kPeer, Initiate("s3", kTunnel, Transport("5e3"))), "bad-request"},
      {"unknown application", Iq(kPeer, Initiate("s4", "<description xmlns='urn:x'/>")),
       "feature-not-implemented"},
      {"bare sender", Iq("user18@velmar.test", Initiate("s5", kTunnel)), "bad-request"},
      {"terminate of an unknown session",
       Iq(kPeer, "<jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='nope'/>"),
       "item-not-found"},
  };
  // All cases share one manager, so the single count after the loop shows that none of them left a
  // session behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Play(c.xml);
    EXPECT_EQ(c.answer, LastAnswer());
  }
  On([&] { EXPECT_EQ(0u, manager_->session_count()); });
  EXPECT_TRUE(incoming_.empty());
}

TEST_F(SessionManagerTest, OnlyTheSessionsPeerCanEndIt) {
  Play(Iq(kPeer, Initiate("t1", kTunnel)));
  EXPECT_EQ("result", LastAnswer());
  ASSERT_EQ(std::vector<std::string>{"pipetcp:5900"}, incoming_);
  const std::string terminate =
      "<jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='t1'>"
      "<reason><success/></reason></jingle>";
  // Each address differs from kPeer in one part: the domain, the resource, then the user. All
  // three get the answer for an unknown session, so the whole address has to match.
  for (const char* other : {"user18@other.test/prc", "user18@velmar.test/elsewhere",
                            "user19@velmar.test/prc"}) {
    SCOPED_TRACE(other);
    Play(Iq(other, terminate));
    EXPECT_EQ("item-not-found", LastAnswer());
  }
  On([&] { EXPECT_EQ(1u, manager_->session_count()); });
  Play(Iq(kPeer, terminate));
  EXPECT_EQ("result", LastAnswer());
  // Removal may finish in a posted task, so the counts are taken after the queue has run.
  Settle();
  On([&] {
    EXPECT_EQ(0u, manager_->session_count());
    EXPECT_EQ(0u, client_->tunnel_count());
  });
}

TEST_F(SessionManagerTest, ATunnelWithoutTypeIsRejectedAndTerminatingTwiceSendsOnce) {
  Play(Iq(kPeer, Initiate("u1", "<description xmlns='quenlor:jingle:tunnel'/>")));
  EXPECT_TRUE(incoming_.empty());
  ASSERT_FALSE(sent_.empty());
  // LastAnswer does not look for this condition, so the text is searched directly.
  EXPECT_NE(std::string::npos, sent_.back().find("incompatible-parameters"));
  Settle();
  On([&] { EXPECT_EQ(0u, manager_->session_count()); });

  Play(Iq(kPeer, Initiate("u2", kTunnel)));
  ASSERT_TRUE(last_session_);
  // Both calls run in one On block, so no task posted by the first can run between them and remove
  // the session. The first sends one stanza, the second returns false and adds none, hence before
  // + 1.
  On([&] {
    size_t before = sent_.size();
    EXPECT_TRUE(last_session_->Terminate());
    EXPECT_EQ(Session::STATE_SENTTERMINATE, last_session_->state());
    EXPECT_FALSE(last_session_->Terminate());
    EXPECT_EQ(before + 1, sent_.size());
  });
}

TEST(TransportInfoTest, WrittenFormReadsBack) {
  TransportInfo info;
  info.ufrag = "uf";
  info.pwd = "pw0123456789012345678901";
  Candidate c;
  c.foundation = "1";
  c.id = "c0";
  c.ip = "::1";
  c.port = 40000;
  c.priority = 1;
  c.type = "relay";
  c.rel_addr = "127.0.0.1";
  c.rel_port = 5;
  info.candidates = {c};
  std::unique_ptr<buzz::XmlElement> xml = WriteTransportInfo(info);
  // Parsing the serialised text again puts the written form itself to the test, not just the
  // element tree.
  std::unique_ptr<buzz::XmlElement> back = buzz::XmlElement::ForStr(xml->Str());
  TransportInfo read;
  ASSERT_TRUE(ReadTransportInfo(back.get(), &read));
  EXPECT_EQ(info.ufrag, read.ufrag);
  ASSERT_EQ(1u, read.candidates.size());
  EXPECT_TRUE(read.candidates[0] == c);
}

}  // namespace
}  // namespace cricket
