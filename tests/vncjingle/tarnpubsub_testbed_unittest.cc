#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/xmpp/chatroommodule.h"
#include "kit/xmpp/constants.h"
#include "tests/kit/p2p/testbedinfo.h"
#include "tests/vncjingle/tunnelpeer.h"
#include "vncjingle/tarnpubsubclient.h"

namespace {

// One member in a testbed room: its room module and media-state client live
// on the peer's signalling thread; what they report is kept for the test.
class Member : public buzz::XmppChatroomHandler, public sigslot::has_slots<> {
 public:
  Member(const testing_support::TestbedInfo& info, const std::string& user,
         const std::string& room_id)
      : info_(info), peer_(info, user), user_(user), room_id_(room_id) {}
  ~Member() override {
    peer_.On<void>([this] {
      node_.reset();
      pubsub_.reset();
      if (module_)
        module_->UnregisterEngine();
      module_.reset();
    });
  }

  bool Enter() {
    if (!peer_.Login())
      return false;
    peer_.On<void>([this] {
      module_.reset(new buzz::XmppChatroomModule());
      module_->set_chatroom_handler(this);
      module_->set_chatroom_jid(buzz::Jid(room_id_, info_.value("TESTBED_ROOMS"), ""));
      module_->set_nickname(user_);
      module_->RegisterEngine(peer_.xmpp_client()->engine());
      peer_.xmpp_client()->SignalStateChange.connect(this, &Member::OnXmppState);
      module_->RequestEnterChatroom("", "", "");
    });
    return WaitFor("entered");
  }
  // Makes the media-state client and follows the node.
  void Follow() {
    peer_.On<void>([this] {
      pubsub_.reset(new TarnPubSubClient(
          peer_.xmpp_client(), buzz::Jid(room_id_, info_.value("TESTBED_PUBSUB"), ""), user_,
          buzz::Jid(room_id_, info_.value("TESTBED_ROOMS"), "")));
      pubsub_->SignalAudioMuteStateChange.connect(this, &Member::OnAudio);
      pubsub_->SignalDesktopMuteStateChange.connect(this, &Member::OnDesktop);
      pubsub_->SignalControlStateChange.connect(this, &Member::OnControl);
      for (int s = 0; s < TarnPubSubClient::kStateCount; ++s) {
        pubsub_->SignalPublishResult[s].connect(this, &Member::OnPublishResult);
        pubsub_->SignalPublishError[s].connect(this, &Member::OnPublishError);
      }
      pubsub_->RequestAll();
    });
  }
  // Retracts its items, waits for the answers, then leaves the room.
  void Leave() {
    std::vector<std::string> ids =
        peer_.On<std::vector<std::string>>([this] { return pubsub_->RetractOwnItems(); });
    for (const std::string& id : ids)
      EXPECT_TRUE(WaitFor("answered " + id));
    peer_.On<void>([this] { module_->RequestExitChatroom(); });
  }
  template <class F>
  void On(F f) {
    peer_.On<void>([this, f] { f(pubsub_.get()); });
  }
  // Publishes raw |state| item |id| with the payload's nick |nick|.
  void PublishRaw(const std::string& state, const std::string& id, const std::string& nick) {
    peer_.On<void>([&] {
      node_.reset(new buzz::PubSubNodeClient(
          peer_.xmpp_client(), buzz::Jid("", info_.value("TESTBED_PUBSUB"), ""), room_id_));
      node_->SignalPublishError.connect(this, &Member::OnRawError);
      buzz::XmlElement* payload = new buzz::XmlElement(buzz::QName("quenlor:muc#media", state));
      payload->SetAttr(buzz::QN_NICK, nick);
      node_->PublishItem(id, {payload}, nullptr);
    });
  }

  bool WaitFor(const std::string& event) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const std::string& e : events_)
        if (e == event)
          return true;
      return false;
    });
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // The state changes among the events.
  std::vector<std::string> changes() {
    std::vector<std::string> found;
    for (const std::string& e : events())
      if (e.rfind("audio ", 0) == 0 || e.rfind("desktop ", 0) == 0 || e.rfind("control ", 0) == 0)
        found.push_back(e);
    return found;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

  // XmppChatroomHandler
  void ChatroomEnteredStatus(buzz::XmppChatroomModule*, const buzz::XmlElement*,
                             buzz::XmppChatroomEnteredStatus status) override {
    Add(status == buzz::XMPP_CHATROOM_ENTERED_SUCCESS ? "entered" : "refused");
  }
  void ChatroomExitedStatus(buzz::XmppChatroomModule*, buzz::XmppChatroomExitedStatus) override {
    Add("exited");
  }
  void MemberEntered(buzz::XmppChatroomModule*, const buzz::XmppChatroomMember* m) override {
    Add("+" + m->name());
  }
  void MemberExited(buzz::XmppChatroomModule*, const buzz::XmppChatroomMember* m) override {
    Add("-" + m->name());
  }
  void MemberChanged(buzz::XmppChatroomModule*, const buzz::XmppChatroomMember*) override {}
  void MessageReceived(buzz::XmppChatroomModule*, const std::string&, const std::string&,
                       const std::string&) override {}

 private:
  // A session forced offline takes its engine along: the room module must
  // let go of it first.
  void OnXmppState(buzz::XmppEngine::State state) {
    if (state == buzz::XmppEngine::STATE_CLOSED && module_)
      module_->UnregisterEngine();
  }
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  static std::string Change(const char* state, const std::string& nick, bool from, bool to) {
    return std::string(state) + " " + nick + " " + (from ? "1" : "0") + (to ? "1" : "0");
  }
  void OnAudio(const std::string& n, bool f, bool t) { Add(Change("audio", n, f, t)); }
  void OnDesktop(const std::string& n, bool f, bool t) { Add(Change("desktop", n, f, t)); }
  void OnControl(const std::string& n, bool f, bool t) { Add(Change("control", n, f, t)); }
  void OnPublishResult(const std::string& id) { Add("answered " + id); }
  void OnPublishError(const std::string& id, const buzz::XmlElement&) { Add("answered " + id); }
  void OnRawError(buzz::PubSubNodeClient*, const std::string&, const buzz::XmlElement*,
                  const buzz::XmlElement*) {
    Add("raw-error");
  }

  const testing_support::TestbedInfo& info_;
  TunnelPeer peer_;
  const std::string user_;
  const std::string room_id_;
  std::unique_ptr<buzz::XmppChatroomModule> module_;
  std::unique_ptr<TarnPubSubClient> pubsub_;
  std::unique_ptr<buzz::PubSubNodeClient> node_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

std::string RandomRoom() {
  std::random_device rd;
  return "ps" + std::to_string(rd() % 100000000);
}

class TarnPubSubTestbedTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_TESTBED(info_); }
  testing_support::TestbedInfo info_;
};

// user49 and user50 meet in a fresh room: states travel both ways, a late
// follower finds current ones, forged items change nothing anywhere, and
// leaving (or coming back after a cut) clears what one left on the node.
TEST_F(TarnPubSubTestbedTest, StatesTravelOnlyFromTheirOwnMember) {
  const std::string room = RandomRoom();
  auto a = std::make_unique<Member>(info_, "user49", room);
  Member b(info_, "user50", room);
  ASSERT_TRUE(a->Enter());
  ASSERT_TRUE(b.Enter());
  a->Follow();
  a->On([](TarnPubSubClient* c) {
    c->PublishAudioMuteState(true, nullptr);
    c->PublishDesktopMuteState(true, nullptr);
  });
  ASSERT_TRUE(a->WaitFor("desktop user49 01"));

  // A late follower gets the current states.
  b.Follow();
  ASSERT_TRUE(b.WaitFor("audio user49 01"));
  ASSERT_TRUE(b.WaitFor("desktop user49 01"));

  // Forgeries by user49 naming user50: the payload's nick under user49's own
  // id, and user50's id, which the service refuses.
  b.Clear();
  a->PublishRaw("desktop-mute", "desktop-mute:user49", "user50");
  a->PublishRaw("control", "control:user50", "user50");
  ASSERT_TRUE(a->WaitFor("raw-error"));
  b.On([](TarnPubSubClient* c) { c->PublishControlState(true, nullptr); });
  ASSERT_TRUE(b.WaitFor("control user50 01"));
  ASSERT_TRUE(a->WaitFor("control user50 01"));
  for (Member* m : {a.get(), &b}) {
    m->On([](TarnPubSubClient* c) {
      EXPECT_FALSE(c->StateOf(TarnPubSubClient::kDesktopMute, "user50"));
      EXPECT_TRUE(c->StateOf(TarnPubSubClient::kControl, "user50"));
    });
  }
  EXPECT_EQ(std::vector<std::string>{"control user50 01"}, b.changes());

  // user49 leaves: the others see its states go.
  a->Leave();
  ASSERT_TRUE(b.WaitFor("audio user49 10"));
  ASSERT_TRUE(b.WaitFor("desktop user49 10"));

  // user50 is cut off without leaving (its items stay), then comes back:
  // following again retracts its leftovers, which the other member sees.
  a.reset();
  Member b2_watch(info_, "user49", room);
  ASSERT_TRUE(b2_watch.Enter());
  b2_watch.Follow();
  ASSERT_TRUE(b2_watch.WaitFor("control user50 01"));
  {
    Member again(info_, "user50", room);  // forces the first session offline
    ASSERT_TRUE(again.Enter());
    again.Follow();
    ASSERT_TRUE(b2_watch.WaitFor("control user50 10"));
  }
}

}  // namespace
