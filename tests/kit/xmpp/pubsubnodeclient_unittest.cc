/*
 * Checks PubSubNodeClient against a scripted server: the stanzas it sends for requesting,
 * publishing and retracting, and the signals it raises for answers and notifications. The fixture
 * connects all six signals and writes each one as a line of text into a single list, so a test
 * compares contents, order and number of reports at once. A test calls the client, runs the queue
 * so that the stanza goes out, and then injects the reply.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/xmpp/constants.h"
#include "kit/xmpp/pubsubnodeclient.h"
#include "tests/kit/xmpp/xmpptestclient.h"

namespace buzz {
namespace {

const std::string kService = "pubsub.velmar.test";
const std::string kMedia = "quenlor:muc#media";

class PubSubFixture : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  PubSubFixture() : client_(t_.client(), Jid(kService), "room1") {
    client_.SignalItems.connect(this, &PubSubFixture::OnItems);
    client_.SignalRequestError.connect(this, &PubSubFixture::OnRequestError);
    client_.SignalPublishResult.connect(this, &PubSubFixture::OnPublished);
    client_.SignalPublishError.connect(this, &PubSubFixture::OnPublishError);
    client_.SignalRetractResult.connect(this, &PubSubFixture::OnRetracted);
    client_.SignalRetractError.connect(this, &PubSubFixture::OnRetractError);
  }

  // Writes the item id, the publisher and then the payload's name and nick, or the word retracted
  // when the item has no child element. An empty publisher leaves two blanks in a row, which the
  // expected strings below repeat.
  void OnItems(PubSubNodeClient*, const std::vector<PubSubItem>& items) {
    for (const PubSubItem& item : items) {
      const XmlElement* payload = item.elem->FirstElement();
      events.push_back("item " + item.itemid + " " + item.publisher + " " +
                       (payload ? payload->Name().LocalPart() + " " +
                                      payload->Attr(QN_NICK)
                                : "retracted"));
    }
  }
  void OnRequestError(PubSubNodeClient*, const XmlElement* stanza) {
    events.push_back("request-error " + stanza->Attr(QN_TYPE));
  }
  void OnPublished(PubSubNodeClient*, const std::string& id,
                   const XmlElement* item) {
    events.push_back("published " + id + " " + item->Attr(QN_ID));
  }
  // The item comes back with the error, so a caller can tell which publish failed without keeping
  // its own table of ids.
  void OnPublishError(PubSubNodeClient*, const std::string& id,
                      const XmlElement* item, const XmlElement* stanza) {
    events.push_back("publish-error " + id + " " + item->Attr(QN_ID));
  }
  void OnRetracted(PubSubNodeClient*, const std::string& id) {
    events.push_back("retracted " + id);
  }
  void OnRetractError(PubSubNodeClient*, const std::string& id,
                      const XmlElement* stanza) {
    events.push_back("retract-error " + id);
  }

  // Takes the id from the last stanza sent, so the request must have gone out through Run and
  // nothing else may have been sent since.
  void Answer(const std::string& type, const std::string& inner = "") {
    t_.Inject("<iq type='" + type + "' from='" + kService + "' id='" +
              t_.last_sent()->Attr(QN_ID) + "'>" + inner + "</iq>");
  }

  // Must stay before client_, whose construction uses t_.client().
  XmppTestClient t_;
  PubSubNodeClient client_;
  // One list for all signals, so that their order relative to each other is tested too.
  std::vector<std::string> events;
};

TEST_F(PubSubFixture, RequestsTheItemsWithTheirPublishers) {
  client_.RequestItems();
  // The request reaches the server only when the client's queue is run; before that last_sent
  // would not show it.
  t_.Run();
  const XmlElement* iq = t_.last_sent();
  ASSERT_TRUE(iq);
  EXPECT_EQ("get", iq->Attr(QN_TYPE));
  EXPECT_EQ(kService, iq->Attr(QN_TO));
  const XmlElement* items =
      iq->FirstNamed(QName(NS_PUBSUB, "pubsub"))
          ->FirstNamed(QName(NS_PUBSUB, "items"));
  ASSERT_TRUE(items);
  EXPECT_EQ("room1", items->Attr(QN_NODE));

  // A forged answer from someone else is not the answer.
  t_.Inject("<iq type='result' from='mallory@velmar.test/x' id='" +
            iq->Attr(QN_ID) + "'/>");
  EXPECT_TRUE(events.empty());
  // The second item has no publisher attribute. It is still reported, with an empty publisher,
  // which gives the two blanks in the expected line.
  Answer("result",
         "<pubsub xmlns='http://jabber.org/protocol/pubsub'>"
         "<items node='room1'>"
         "<item id='audio-mute:bob' publisher='room1@conference.velmar.test/"
         "bob'><audio-mute xmlns='quenlor:muc#media' nick='bob'/></item>"
         "<item id='video-mute:carol'><video-mute xmlns='quenlor:muc#media' "
         "nick='carol'/></item></items></pubsub>");
  EXPECT_EQ((std::vector<std::string>{
                "item audio-mute:bob room1@conference.velmar.test/bob "
                "audio-mute bob",
                "item video-mute:carol  video-mute carol"}),
            events);

  // Emptied so that the comparison below sees the error report alone.
  events.clear();
  client_.RequestItems();
  t_.Run();
  Answer("error");
  EXPECT_EQ(std::vector<std::string>{"request-error error"}, events);
}

TEST_F(PubSubFixture, NotificationsOnlyFromTheServiceForThisNode) {
  // The request is left unanswered on purpose of the test: notifications are delivered even before
  // the item list has come.
  client_.RequestItems();
  t_.Run();
  // One event with both a new item and a retraction. It is expected as two entries in document
  // order, the retraction with neither payload nor publisher.
  const std::string event =
      "<event xmlns='http://jabber.org/protocol/pubsub#event'>"
      "<items node='room1'>"
      "<item id='desktop-mute:bob' publisher='room1@conference.velmar.test/"
      "bob'><desktop-mute xmlns='quenlor:muc#media' nick='bob'/></item>"
      "<retract id='audio-mute:bob'/></items></event>";
  // The two refused messages each break one condition: this one has the right node but a foreign
  // sender, the next one the right sender but another node.
  t_.Inject("<message from='mallory@velmar.test/x'>" + event + "</message>");
  t_.Inject("<message from='" + kService +
            "'><event xmlns='http://jabber.org/protocol/pubsub#event'>"
            "<items node='room2'><retract id='x'/></items></event></message>");
  EXPECT_TRUE(events.empty());
  // The same event text as the refused one, now from the service, so the sender alone makes the
  // difference.
  t_.Inject("<message from='" + kService + "'>" + event + "</message>");
  EXPECT_EQ((std::vector<std::string>{
                "item desktop-mute:bob room1@conference.velmar.test/bob "
                "desktop-mute bob",
                "item audio-mute:bob  retracted"}),
            events);
}

// A node followed again in the same session (a room entered anew): the new
// client gets the notifications, not the listener that the old one left.
TEST_F(PubSubFixture, ANodeFollowedAgainHearsItsNotifications) {
  {
    // The inner block destroys this client before client_ makes its request, so whatever it
    // registered for the node is left without a live owner.
    PubSubNodeClient old(t_.client(), Jid(kService), "room1");
    old.RequestItems();
    t_.Run();
  }
  client_.RequestItems();
  t_.Run();
  t_.Inject("<message from='" + kService +
            "'><event xmlns='http://jabber.org/protocol/pubsub#event'>"
            "<items node='room1'><retract id='audio-mute:bob'/></items>"
            "</event></message>");
  // Comparing the whole list also rules out that the notification is reported twice.
  EXPECT_EQ(std::vector<std::string>{"item audio-mute:bob  retracted"}, events);
}

TEST_F(PubSubFixture, PublishesAndRetractsWithTheirTaskIds) {
  std::string publish_id;
  // Handed over to PublishItem as a raw pointer and not deleted here.
  XmlElement* payload = new XmlElement(QName(kMedia, "audio-mute"));
  payload->SetAttr(QN_NICK, "alice");
  client_.PublishItem("audio-mute:alice", {payload}, &publish_id);
  t_.Run();
  const XmlElement* iq = t_.last_sent();
  ASSERT_TRUE(iq);
  // The id given back to the caller is the id of the iq itself, which is how a later result or
  // error is matched to this call.
  EXPECT_EQ(publish_id, iq->Attr(QN_ID));
  EXPECT_EQ("set", iq->Attr(QN_TYPE));
  // Compared as text, so the node, the item id, the payload and the absence of further elements
  // are all fixed in one step.
  EXPECT_EQ(
      "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><publish "
      "node=\"room1\"><item id=\"audio-mute:alice\"><audio-mute "
      "xmlns=\"quenlor:muc#media\" nick=\"alice\"/></item></publish></pubsub>",
      iq->FirstElement()->Str());
  Answer("result");

  std::string retract_id;
  client_.RetractItem("audio-mute:alice", &retract_id);
  t_.Run();
  iq = t_.last_sent();
  EXPECT_EQ(retract_id, iq->Attr(QN_ID));
  // The item is named by its id alone. The notify attribute asks the service to tell the
  // subscribers about the removal, which is what makes a retraction visible to other clients.
  EXPECT_EQ(
      "<pubsub xmlns=\"http://jabber.org/protocol/pubsub\"><retract "
      "node=\"room1\" notify=\"true\"><item id=\"audio-mute:alice\"/>"
      "</retract></pubsub>",
      iq->FirstElement()->Str());
  Answer("result");

  std::string failed_publish, failed_retract;
  // An empty payload list is allowed; the item then carries just its id.
  client_.PublishItem("x", {}, &failed_publish);
  t_.Run();
  Answer("error");
  client_.RetractItem("y", &failed_retract);
  t_.Run();
  Answer("error");
  // The first id in each line is that of the task, not of the item. A retraction reports only this
  // id, so a caller with several retractions under way has to remember what each one was for.
  EXPECT_EQ((std::vector<std::string>{
                "published " + publish_id + " audio-mute:alice",
                "retracted " + retract_id,
                "publish-error " + failed_publish + " x",
                "retract-error " + failed_retract}),
            events);
}

}  // namespace
}  // namespace buzz
