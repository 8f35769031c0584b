/*
 * These tests drive the media-state client against a scripted XMPP server and check both the
 * stanzas it sends and the changes it reports. The fixture turns every signal it connects into a
 * line of text in one event list, which the tests compare or clear between steps. Outgoing
 * requests reach the scripted server when the test client is run, and only then can an answer be
 * injected that matches them. Pushed notifications need no request before them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/xmpp/constants.h"
#include "tests/kit/xmpp/xmpptestclient.h"
#include "vncjingle/tarnpubsubclient.h"

namespace {

const std::string kService = "pubsub.velmar.test";
// The bare room JID; an occupant's JID is this plus a slash and the nick, which is how the tests
// build publishers.
const std::string kRoom = "room1@conference.velmar.test";

// The client as the room model uses it, against a scripted server: what it
// sends, and what it reports of the items that the "service" pushes.
class TarnPubSubFixture : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  // The node part of the pubsub JID, "room1", is the node name in requests, while the stanzas
  // themselves are addressed to the bare service domain.
  TarnPubSubFixture()
      : client_(t_.client(), buzz::Jid("room1", kService, ""), "alice",
                buzz::Jid(kRoom)) {
    client_.SignalAudioMuteStateChange.connect(this, &TarnPubSubFixture::OnAudio);
    client_.SignalDesktopMuteStateChange.connect(this, &TarnPubSubFixture::OnDesktop);
    client_.SignalControlStateChange.connect(this, &TarnPubSubFixture::OnControl);
    client_.SignalRequestError.connect(this, &TarnPubSubFixture::OnRequestError);
    // Publish answers are signalled separately for each state, so all of them are connected; an
    // answer on an unconnected state would leave no event.
    for (int s = 0; s < TarnPubSubClient::kStateCount; ++s) {
      client_.SignalPublishResult[s].connect(this, &TarnPubSubFixture::OnResult);
      client_.SignalPublishError[s].connect(this, &TarnPubSubFixture::OnError);
    }
  }

  // The two digits are the old and the new value: a nick bob going from false to true on "audio"
  // gives "audio bob 01", and back again "audio bob 10".
  void Record(const char* state, const std::string& nick, bool from, bool to) {
    events.push_back(std::string(state) + " " + nick + " " + (from ? "1" : "0") +
                     (to ? "1" : "0"));
  }
  void OnAudio(const std::string& n, bool f, bool t) { Record("audio", n, f, t); }
  void OnDesktop(const std::string& n, bool f, bool t) { Record("desktop", n, f, t); }
  void OnControl(const std::string& n, bool f, bool t) { Record("control", n, f, t); }
  void OnRequestError(const std::string& node, const buzz::XmlElement&) {
    events.push_back("request-error " + node);
  }
  void OnResult(const std::string& id) { events.push_back("result " + id); }
  void OnError(const std::string& id, const buzz::XmlElement&) {
    events.push_back("error " + id);
  }

  // Pushes a notification of the node with these <item>/<retract> elements.
  void Notify(const std::string& items) {
    // Tests look at the events straight after this without running the client, so they rely on
    // Inject handling the message before it returns.
    t_.Inject("<message from='" + kService +
              "'><event xmlns='http://jabber.org/protocol/pubsub#event'>"
              "<items node='room1'>" + items + "</items></event></message>");
  }
  // An empty publisher leaves the attribute out altogether instead of writing an empty one. Values
  // go into the XML unescaped, so they must hold no quotes or markup.
  static std::string Item(const std::string& id, const std::string& publisher,
                          const std::string& state, const std::string& nick,
                          const std::string& ns = "quenlor:muc#media") {
    return "<item id='" + id + "'" +
           (publisher.empty() ? "" : " publisher='" + publisher + "'") + "><" +
           state + " xmlns='" + ns + "' nick='" + nick + "'/></item>";
  }
  // Takes the id from the last stanza sent, so the request must already have gone out and nothing
  // may have been sent after it.
  void Answer(const std::string& type, const std::string& inner = "") {
    t_.Inject("<iq type='" + type + "' from='" + kService + "' id='" +
              t_.last_sent()->Attr(buzz::QN_ID) + "'>" + inner + "</iq>");
  }
  // Starts following the node and answers the items request with |items|.
  void Follow(const std::string& items) {
    client_.RequestAll();
    t_.Run();
    Answer("result", "<pubsub xmlns='http://jabber.org/protocol/pubsub'>"
                     "<items node='room1'>" + items + "</items></pubsub>");
    // This second run sends whatever the answer set off, such as the retractions of the client's
    // own leftover items.
    t_.Run();
  }

  // Must stay declared before the client: members are initialised in this order and destroyed in
  // reverse, and the client is built on this object's XMPP client.
  buzz::XmppTestClient t_;
  TarnPubSubClient client_;
  std::vector<std::string> events;
};

TEST_F(TarnPubSubFixture, OnlyItemsThatTheirOwnMemberPublishedCount) {
  Follow("");
  struct Case {
    const char* what;
    std::string item;
    bool counts;
  } cases[] = {
      {"occupant JID", Item("audio-mute:bob", kRoom + "/bob", "audio-mute", "bob"), true},
      {"member JID", Item("desktop-mute:bob", "bob@velmar.test/prc", "desktop-mute", "bob"), true},
      {"no publisher", Item("audio-mute:carol", "", "audio-mute", "carol"), false},
      {"other room", Item("audio-mute:carol", "room2@conference.velmar.test/carol",
                          "audio-mute", "carol"), false},
      {"other nick", Item("audio-mute:bob", kRoom + "/mallory", "audio-mute", "bob"), false},
      {"other domain", Item("audio-mute:dave", "dave@elsewhere.test/x", "audio-mute", "dave"),
       false},
      {"id of another nick", Item("audio-mute:erin", kRoom + "/carol", "audio-mute", "carol"),
       false},
      {"id of another state", Item("control:carol", kRoom + "/carol", "audio-mute", "carol"),
       false},
      {"other namespace", Item("audio-mute:carol", kRoom + "/carol", "audio-mute", "carol",
                               "urn:example"), false},
      {"empty nick", Item("audio-mute:", kRoom + "/", "audio-mute", ""), false},
      // The sharer's own "control" item: it lets its viewers control.
      {"control of the sharer", Item("control:bob", kRoom + "/bob", "control", "bob"), true},
      // A member's item naming someone else grants nothing.
      {"control naming another", Item("control:alice", kRoom + "/bob", "control", "alice"),
       false},
      // A second payload would set another state of another nick.
      {"two payloads", "<item id='video-mute:carol' publisher='" + kRoom +
                           "/carol'><video-mute xmlns='quenlor:muc#media' nick='carol'/>"
                           "<control xmlns='quenlor:muc#media' nick='mallory'/></item>",
       false},
  };
  for (const Case& c : cases) {
    // Only the events are reset, not the states the client holds. A repeated state reports
    // nothing, so each row expected to count must use a state and nick that no earlier row has
    // switched on.
    events.clear();
    Notify(c.item);
    EXPECT_EQ(c.counts, !events.empty()) << c.what;
  }
  // The states left after the whole table show that refused items also changed nothing silently,
  // including the second payload that names mallory.
  EXPECT_TRUE(client_.StateOf(TarnPubSubClient::kAudioMute, "bob"));
  EXPECT_TRUE(client_.StateOf(TarnPubSubClient::kControl, "bob"));
  EXPECT_FALSE(client_.StateOf(TarnPubSubClient::kAudioMute, "carol"));
  EXPECT_FALSE(client_.StateOf(TarnPubSubClient::kControl, "alice"));
  EXPECT_FALSE(client_.StateOf(TarnPubSubClient::kControl, "mallory"));
}

TEST_F(TarnPubSubFixture, ChangesAreReportedOncePerStateAndNick) {
  Follow(Item("audio-mute:bob", kRoom + "/bob", "audio-mute", "bob"));
  EXPECT_EQ(std::vector<std::string>{"audio bob 01"}, events);

  events.clear();
  Notify(Item("audio-mute:bob", kRoom + "/bob", "audio-mute", "bob"));  // the same again
  Notify("<retract id='audio-mute:carol'/>");                           // never seen
  Notify("<retract id='desktop-mute:bob'/>");                           // another state
  EXPECT_TRUE(events.empty());

  // The desktop item stands first in the batch, yet the audio change is expected first: the order
  // of events follows the states, not the position in the notification.
  Notify(Item("desktop-mute:bob", kRoom + "/bob", "desktop-mute", "bob") +
         "<retract id='audio-mute:bob'/>");
  // Each state's tracker takes the whole batch in turn.
  EXPECT_EQ((std::vector<std::string>{"audio bob 10", "desktop bob 01"}), events);
  events.clear();
  // The state is already false after the batch above, so retracting the item again is no change.
  Notify("<retract id='audio-mute:bob'/>");
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(client_.StateOf(TarnPubSubClient::kAudioMute, "bob"));
}

// The final list holds only the three answers and no state change for alice: publishing by itself
// reports none, as no item is pushed back here.
TEST_F(TarnPubSubFixture, PublishesItsOwnNickAndRetractsForFalse) {
  Follow("");
  std::string on_id, off_id, control_id;
  client_.PublishDesktopMuteState(true, &on_id);
  t_.Run();
  // Compares only the child of the iq, which keeps the generated stanza id out of the expected
  // text.
  EXPECT_EQ(
      "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><publish "
      "node=\"room1\"><item id=\"desktop-mute:alice\"><desktop-mute "
      "xmlns=\"quenlor:muc#media\" nick=\"alice\"/></item></publish></pubsub>",
      t_.last_sent()->FirstElement()->Str());
  EXPECT_EQ(kService, t_.last_sent()->Attr(buzz::QN_TO));
  Answer("result");

  client_.PublishControlState(true, &control_id);
  t_.Run();
  EXPECT_NE(std::string::npos,
            t_.last_sent()->Str().find("<item id=\"control:alice\"><control "
                                       "xmlns=\"quenlor:muc#media\" nick=\"alice\"/>"));
  Answer("error");

  client_.PublishAudioMuteState(false, &off_id);
  t_.Run();
  // Switching a state off removes the item by its id and carries no payload; the notify attribute
  // asks the service to tell subscribers of the removal.
  EXPECT_EQ(
      "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><retract "
      "node=\"room1\" notify=\"true\"><item id=\"audio-mute:alice\"/></retract></pubsub>",
      t_.last_sent()->FirstElement()->Str());
  Answer("error");
  // Each answer is reported once, on the state that asked.
  EXPECT_EQ((std::vector<std::string>{"result " + on_id, "error " + control_id,
                                      "error " + off_id}),
            events);
}

// The items request returns two items under alice's own nick and one of bob's; only alice's may be
// retracted.
TEST_F(TarnPubSubFixture, LeftoversOfAnEarlierSessionAreRetractedOnce) {
  Follow(Item("audio-mute:alice", kRoom + "/alice", "audio-mute", "alice") +
         Item("control:alice", kRoom + "/alice", "control", "alice") +
         Item("audio-mute:bob", kRoom + "/bob", "audio-mute", "bob"));
  std::vector<std::string> retracted;
  // Cuts the item id out of each retract stanza: 9 is the length of the searched text up to and
  // including the opening quote, and the id ends where the closing quote and the end of the
  // retract element begin.
  for (const auto& sent : t_.server().stanzas()) {
    const std::string text = sent->Str();
    if (text.find("<retract") != std::string::npos)
      retracted.push_back(text.substr(text.find("item id=\"") + 9,
                                      text.find("\"/></retract") - text.find("item id=\"") - 9));
  }
  EXPECT_EQ((std::vector<std::string>{"audio-mute:alice", "control:alice"}), retracted);

  // A later answer retracts nothing more.
  const size_t sent = t_.server().stanzas().size();
  client_.RequestAll();
  t_.Run();
  // Offers an own item that has not been retracted yet, so a second clean-up would show up as an
  // extra stanza.
  Answer("result", "<pubsub xmlns='http://jabber.org/protocol/pubsub'><items node='room1'>" +
                       Item("video-mute:alice", kRoom + "/alice", "video-mute", "alice") +
                       "</items></pubsub>");
  t_.Run();
  EXPECT_EQ(sent + 1, t_.server().stanzas().size());  // the request only
}

TEST_F(TarnPubSubFixture, AFailedItemsRequestIsReported) {
  client_.RequestAll();
  t_.Run();
  Answer("error");
  // The event carries the node name, and it is the only one: a failed request reports no states.
  EXPECT_EQ(std::vector<std::string>{"request-error room1"}, events);
}

}  // namespace
