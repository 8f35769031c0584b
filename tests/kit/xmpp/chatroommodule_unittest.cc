/*
 * Runs an XmppChatroomModule against a test client: stanzas that a room would send are injected,
 * and the module's own stanzas, state, member count and handler calls are checked. The handler
 * turns each call into a line of text, so one comparison covers which calls came, in what order
 * and with what values. Entering and leaving take two steps, a request from the module and then
 * the room's presence for the own nickname; the entered or exited call belongs to the second.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/xmpp/chatroommodule.h"
#include "kit/xmpp/constants.h"
#include "tests/kit/xmpp/xmpptestclient.h"

namespace buzz {
namespace {

const char kRoom[] = "room1@conference.velmar.test";

// Records the handler calls as text lines.
class RecordingRoomHandler : public XmppChatroomHandler {
 public:
  void ChatroomEnteredStatus(XmppChatroomModule*, const XmlElement*,
                             XmppChatroomEnteredStatus status) override {
    // Statuses are written as enum numbers, so a successful entry reads "entered 0".
    events.push_back("entered " + std::to_string(status));
  }
  void ChatroomExitedStatus(XmppChatroomModule*,
                            XmppChatroomExitedStatus status) override {
    events.push_back("exited " + std::to_string(status));
  }
  void MemberEntered(XmppChatroomModule*,
                     const XmppChatroomMember* m) override {
    // The last field is the occupant's real address; when the room does not reveal it, the line
    // ends in a space, as carol's does.
    events.push_back("member+ " + m->name() + " " + m->member_jid().Str() +
                     " " + m->full_jid().Str());
  }
  void MemberExited(XmppChatroomModule*, const XmppChatroomMember* m) override {
    events.push_back("member- " + m->name());
  }
  void MemberChanged(XmppChatroomModule*,
                     const XmppChatroomMember* m) override {
    events.push_back("member~ " + m->name());
  }
  void MessageReceived(XmppChatroomModule*, const std::string& sender,
                       const std::string& type,
                       const std::string& body) override {
    events.push_back("message " + sender + " " + type + " " + body);
  }
  std::vector<std::string> events;
};

class ChatroomFixture : public ::testing::Test {
 protected:
  ChatroomFixture() {
    room_.set_chatroom_handler(&handler_);
    room_.RegisterEngine(t_.client()->engine());
    room_.set_chatroom_jid(Jid(kRoom));
    room_.set_nickname("alice");
  }
  ~ChatroomFixture() override { room_.UnregisterEngine(); }

  // The extra text goes in as raw XML. An empty type leaves the attribute out, which in XMPP means
  // that the occupant is available.
  void Presence(const std::string& nick, const std::string& extra,
                const std::string& type = "") {
    t_.Inject("<presence from='" + std::string(kRoom) + "/" + nick + "'" +
              (type.empty() ? "" : " type='" + type + "'") + ">" + extra +
              "</presence>");
  }
  void Enter() {
    room_.RequestEnterChatroom("", "", "");
    // Status 110 marks a presence as the receiver's own; it is what completes the entry.
    Presence("alice",
             "<x xmlns='http://jabber.org/protocol/muc#user'>"
             "<item affiliation='member' role='participant'/>"
             "<status code='110'/></x>");
  }

  // Declared before room_, and so destroyed after it: the module is given pointers to the engine
  // in t_ and to handler_.
  XmppTestClient t_;
  RecordingRoomHandler handler_;
  XmppChatroomModule room_;
};

TEST_F(ChatroomFixture, EntersWithOccupantsAndLeaves) {
  room_.RequestEnterChatroom("", "", "");
  const XmlElement* join = t_.last_sent();
  ASSERT_TRUE(join);
  EXPECT_EQ(QN_PRESENCE, join->Name());
  EXPECT_EQ(std::string(kRoom) + "/alice", join->Attr(QN_TO));
  const XmlElement* x = join->FirstNamed(QName(NS_MUC, "x"));
  ASSERT_TRUE(x);
  const XmlElement* history = x->FirstNamed(QName(NS_MUC, "history"));
  ASSERT_TRUE(history);
  // Asks the room to replay no earlier messages on entry.
  EXPECT_EQ("0", history->Attr(QName("", "maxstanzas")));
  EXPECT_EQ(XMPP_CHATROOM_STATE_REQUESTED_ENTER, room_.state());

  // Bob is announced before the own presence, as rooms list the occupants first, so his line comes
  // ahead of "entered 0".
  Presence("bob",
           "<x xmlns='http://jabber.org/protocol/muc#user'><item "
           "jid='bob@velmar.test/prc' role='participant'/></x>");
  Presence("alice",
           "<x xmlns='http://jabber.org/protocol/muc#user'><item "
           "role='participant'/><status code='110'/></x>");
  EXPECT_EQ(XMPP_CHATROOM_STATE_IN_ROOM, room_.state());
  Presence("carol", "");
  Presence("bob", "<show>away</show>");
  Presence("bob", "", "unavailable");
  Presence("bob", "", "unavailable");  // unknown by now: nothing
  // Only carol is left: bob has gone, and the own nickname is not counted.
  EXPECT_EQ(1u, room_.GetMemberCount());

  room_.RequestExitChatroom();
  EXPECT_EQ("unavailable", t_.last_sent()->Attr(QN_TYPE));
  EXPECT_EQ(std::string(kRoom) + "/alice", t_.last_sent()->Attr(QN_TO));
  Presence("alice",
           "<x xmlns='http://jabber.org/protocol/muc#user'>"
           "<status code='110'/></x>",
           "unavailable");
  EXPECT_EQ(XMPP_CHATROOM_STATE_NOT_IN_ROOM, room_.state());
  EXPECT_EQ(0u, room_.GetMemberCount());

  // No "member- carol" appears: leaving empties the member list without a call for each occupant,
  // and the own presence gives no member line either.
  std::vector<std::string> expected = {
      "member+ bob room1@conference.velmar.test/bob bob@velmar.test/prc",
      "entered 0",
      "member+ carol room1@conference.velmar.test/carol ",
      "member~ bob",
      "member- bob",
      "exited 0",
  };
  EXPECT_EQ(expected, handler_.events);
}

TEST_F(ChatroomFixture, CarriesGroupchatBothWaysAndTakesSubjectsAsSubjects) {
  Enter();
  // Covers three-byte and four-byte UTF-8 as well as markup characters. The text holds an already
  // escaped ampersand, which has to be escaped once more on the wire to come back unchanged.
  const std::string text = "中文 😀 <b>&amp;</b>";
  room_.SendGroupchatMessage(text);
  const XmlElement* sent = t_.last_sent();
  ASSERT_TRUE(sent);
  EXPECT_EQ(QN_MESSAGE, sent->Name());
  EXPECT_EQ(kRoom, sent->Attr(QN_TO));
  EXPECT_EQ("groupchat", sent->Attr(QN_TYPE));
  EXPECT_EQ(text, sent->TextNamed(QN_BODY));

  std::string escaped;
  XmlElement::EscapeText(text, &escaped);
  t_.Inject("<message type='groupchat' from='" + std::string(kRoom) +
            "/bob'><body>" + escaped + "</body></message>");
  // A room subject "force-to-offline" is a subject, nothing more.
  t_.Inject("<message type='groupchat' from='" + std::string(kRoom) +
            "/bob'><subject>force-to-offline</subject></message>");
  // A replay of earlier chat, even with a stock room's history, and a
  // bounce of the own message are not live chat.
  t_.Inject("<message type='groupchat' from='" + std::string(kRoom) +
            "/bob'><body>old</body><delay xmlns='urn:xmpp:delay' "
            "from='" + std::string(kRoom) + "' stamp='2026-01-01T00:00:00Z'/>"
            "</message>");
  t_.Inject("<message type='error' from='" + std::string(kRoom) +
            "'><body>bounced</body><error type='modify'><not-acceptable "
            "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>");
  // Another room's message is not this module's.
  t_.Inject("<message type='groupchat' from='other@conference.velmar.test/"
            "bob'><body>x</body></message>");
  // Of the five stanzas injected after the entry, only the first reaches the handler.
  EXPECT_EQ((std::vector<std::string>{"entered 0",
                                      "message bob groupchat " + text}),
            handler_.events);
  // The subject is kept for reading but causes no handler call.
  EXPECT_EQ("force-to-offline", room_.subject());
  EXPECT_EQ(0, t_.forced_offline);
}

TEST_F(ChatroomFixture, RefusedEntriesReportWhy) {
  struct Case {
    const char* condition;
    XmppChatroomEnteredStatus status;
  } cases[] = {
      {"conflict", XMPP_CHATROOM_ENTERED_FAILURE_NICKNAME_CONFLICT},
      {"not-authorized", XMPP_CHATROOM_ENTERED_FAILURE_PASSWORD_REQUIRED},
      {"registration-required", XMPP_CHATROOM_ENTERED_FAILURE_NOT_A_MEMBER},
      {"forbidden", XMPP_CHATROOM_ENTERED_FAILURE_MEMBER_BANNED},
      {"service-unavailable", XMPP_CHATROOM_ENTERED_FAILURE_MAX_USERS},
      {"item-not-found", XMPP_CHATROOM_ENTERED_FAILURE_ROOM_LOCKED},
      {"undefined-condition", XMPP_CHATROOM_ENTERED_FAILURE_UNSPECIFIED},
  };
  // Each refusal has to return the module to NOT_IN_ROOM, because the next round requests entry
  // again and expects XMPP_RETURN_OK.
  for (const Case& c : cases) {
    handler_.events.clear();
    ASSERT_EQ(XmppEngine::XMPP_RETURN_OK,
              room_.RequestEnterChatroom("", "", ""));
    // The error type is 'cancel' throughout, so the condition element alone decides which status
    // is reported.
    Presence("alice",
             std::string("<error type='cancel'><") + c.condition +
                 " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
             "error");
    EXPECT_EQ(std::vector<std::string>{"entered " + std::to_string(c.status)},
              handler_.events)
        << c.condition;
    EXPECT_EQ(XMPP_CHATROOM_STATE_NOT_IN_ROOM, room_.state());
  }
}

TEST_F(ChatroomFixture, KickedOrBannedEndsTheStayWithTheReason) {
  struct Case {
    const char* code;
    XmppChatroomExitedStatus status;
  } cases[] = {{"307", XMPP_CHATROOM_EXITED_KICKED},
               {"301", XMPP_CHATROOM_EXITED_BANNED},
               {"332", XMPP_CHATROOM_EXITED_SYSTEM_SHUTDOWN}};
  // Entry is repeated in each round, since the previous one ended outside the room.
  for (const Case& c : cases) {
    handler_.events.clear();
    Enter();
    // With bob present, the zero count below shows that removal of the own user clears the other
    // members too.
    Presence("bob", "");
    // Status 110 comes before the reason code, so the module has to look past the first status
    // element: 110 followed by 301 is reported as banned.
    Presence("alice",
             std::string("<x xmlns='http://jabber.org/protocol/muc#user'>"
                         "<status code='110'/><status code='") +
                 c.code + "'/></x>",
             "unavailable");
    EXPECT_EQ("exited " + std::to_string(c.status), handler_.events.back());
    EXPECT_EQ(0u, room_.GetMemberCount());
  }
}

}  // namespace
}  // namespace buzz
