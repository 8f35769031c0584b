// Two session managers that hand each other their stanzas, in a session
// with two media contents ("audio" and "video"), each over a datagram
// channel: the initiate and the accept carry both contents' candidates of
// both components, every component becomes writable, and the session's
// connection text is the selected pair of the audio RTP component.
#include <nice/agent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "kit/base/thread.h"
#include "kit/p2p/datagramchannel.h"
#include "kit/p2p/sessionclient.h"
#include "kit/p2p/sessionmanager.h"
#include "kit/xmpp/constants.h"

namespace cricket {
namespace {

const char kMediaType[] = "urn:xmpp:jingle:apps:rtp:1";

// The fixture is the client of both managers, so its callbacks run for both ends of the session.
// In the two-element arrays index 0 is the side that initiates and index 1 the one that answers.
// The managers live on signal_, while the channels' agents use network_.
class DatagramSessionTest : public ::testing::Test,
                            public SessionClient,
                            public sigslot::has_slots<> {
 protected:
  static constexpr const char* kNames[2] = {"user08@velmar.test/prc",
                                            "user09@velmar.test/prc"};

  void SetUp() override {
    signal_.SetName("signal");
    network_ = std::make_shared<rtc::Thread>();
    network_->SetName("network");
    ASSERT_TRUE(signal_.Start());
    ASSERT_TRUE(network_->Start());
    for (HttpPortAllocator& a : allocator_) {
      // Leaves host candidates on loopback, the kind of pair that the test looks for in the
      // connection text.
      a.set_flags(PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY);
      a.set_local_addresses({"127.0.0.1"});
    }
    signal_.Invoke<void>([&] {
      for (int i = 0; i < 2; ++i) {
        manager_[i].reset(new SessionManager(&allocator_[i], network_.get()));
        manager_[i]->AddClient(kMediaType, this);
        manager_[i]->SignalOutgoingMessage.connect(this, &DatagramSessionTest::OnOutgoing);
      }
    });
  }
  void TearDown() override {
    // The managers go on the thread that made them and before either thread stops. A stanza task
    // that runs after this finds a null manager and does nothing.
    signal_.Invoke<void>([&] {
      for (auto& m : manager_) m.reset();
    });
    signal_.Stop();
    network_->Stop();
  }

  // SessionClient: both contents get a channel, with a receiver that drops
  // what comes (the media engine's part: without a receiver the agent reads
  // nothing, not even the peer's checks); the answering side accepts.
  void OnSessionCreate(Session* session, bool received) override {
    for (const char* content : {"audio", "video"}) {
      DatagramChannel* channel = session->CreateDatagramChannel(content, network_);
      // Runs on the thread whose main context the receivers are attached to, and before gathering
      // starts, so that a receiver is there when the first check arrives.
      network_->Invoke<void>([&] {
        for (guint c = 1; c <= DatagramChannel::kComponents; ++c)
          nice_agent_attach_recv(channel->agent(), channel->stream_id(), c,
                                 network_->context(), &Discard, nullptr);
      });
      channel->StartGathering();
    }
    session->SignalSessionBreak.connect(this, &DatagramSessionTest::OnBreak);
    session->SignalState.connect(this, &DatagramSessionTest::OnState);
  }
  void OnState(Session* session, Session::State state) {
    // Only the answering side gets into this state; its answer names the same two contents as the
    // offer.
    if (state == Session::STATE_RECEIVEDINITIATE)
      session->Accept(Offer());
  }
  void OnSessionDestroy(Session*) override {}
  static void Discard(NiceAgent*, guint, guint, guint, gchar*, gpointer) {}

  SessionDescription* Offer() {
    SessionDescription* d = new SessionDescription;
    for (const char* content : {"audio", "video"}) {
      ContentInfo c;
      c.name = content;
      c.type = kMediaType;
      c.description.reset(new buzz::XmlElement(buzz::QName(kMediaType, "description")));
      c.description->SetAttr(buzz::QName("media"), content);
      d->AddContent(c);
    }
    return d;
  }

  // The server's part: the stanza goes to the other manager with its sender.
  void OnOutgoing(SessionManager* from, const buzz::XmlElement* stanza) {
    const int i = from == manager_[0].get() ? 0 : 1;
    // The task below runs after this call has returned, so it holds its own copy, which can also
    // take the sender's address.
    std::shared_ptr<buzz::XmlElement> copy(new buzz::XmlElement(*stanza));
    copy->SetAttr(buzz::QN_FROM, kNames[i]);
    if (const buzz::XmlElement* jingle = copy->FirstElement()) {
      for (const buzz::XmlElement* content : jingle->Elements()) {
        for (const buzz::XmlElement* t : content->Elements()) {
          if (t->Name().LocalPart() != "transport")
            continue;
          // Notes the content and component of each candidate, for example "audio:2"; the set
          // absorbs repeats when several candidates share a component.
          for (const buzz::XmlElement* c : t->Elements())
            transports_[i].insert(content->Attr(buzz::QName("name")) + ":" +
                                  c->Attr(buzz::QName("component")));
        }
      }
    }
    // Posted rather than called, so that the receiving manager does not run inside the sender's
    // signal and its reply does not nest there either.
    signal_.PostTask([this, copy, i] {
      if (manager_[1 - i] && manager_[1 - i]->IsSessionMessage(copy.get()))
        manager_[1 - i]->OnIncomingMessage(copy.get());
    });
  }

  void OnBreak(Session* session, bool connected) {
    const int i = session->initiator() ? 0 : 1;
    // Asks every component anew on each signal, so one signal for a single component or content is
    // not enough to finish a side.
    bool all = true;
    for (const char* content : {"audio", "video"}) {
      for (int c = 1; c <= DatagramChannel::kComponents; ++c)
        all = all && session->datagram_channel(content)->writable(c);
    }
    // A promise can be set only once and a second set_value() would throw, so done_ makes later
    // signals pass without effect.
    if (connected && all && !done_[i]) {
      done_[i] = true;
      // Stored before the promise is set, so that the text is there when the test wakes.
      text_[i] = session->connection_text();
      connected_[i].set_value();
    }
  }

  rtc::Thread signal_;
  std::shared_ptr<rtc::Thread> network_;
  HttpPortAllocator allocator_[2] = {HttpPortAllocator("prc"), HttpPortAllocator("prc")};
  std::unique_ptr<SessionManager> manager_[2];
  std::set<std::string> transports_[2];
  std::promise<void> connected_[2];
  bool done_[2] = {false, false};
  std::string text_[2];
};

TEST_F(DatagramSessionTest, BothContentsConnectOnBothComponents) {
  signal_.Invoke<void>([&] {
    Session* session = manager_[0]->CreateSession(kNames[0], kMediaType);
    session->Initiate(kNames[1], Offer());
  });
  for (int i = 0; i < 2; ++i) {
    // Each side in turn gets up to 30 s; a timeout ends the test before the sets and texts are
    // compared.
    ASSERT_EQ(std::future_status::ready,
              connected_[i].get_future().wait_for(std::chrono::seconds(30)));
  }
  signal_.Invoke<void>([&] {
    const std::set<std::string> both = {"audio:1", "audio:2", "video:1", "video:2"};
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(both, transports_[i]);
      // A find() result of 0 means that the text begins this way. The port is left out because it
      // is not fixed.
      EXPECT_EQ(0u, text_[i].find("Conn[audio:1:host:udp:127.0.0.1:")) << text_[i];
      EXPECT_NE(std::string::npos, text_[i].find("->host:udp:127.0.0.1:")) << text_[i];
    }
  });
}

}  // namespace
}  // namespace cricket
