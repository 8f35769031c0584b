// Kit headers first (through RoomClient.h): Qt's keyword macros would break them.
#include "tests/src/model/RoomClient.h"
#include "tests/src/model/SlixmppPeer.h"
#include "tests/src/model/TestbedRoomTest.h"

#include "model/Base64.h"

#include <gtest/gtest.h>

// Readable texts in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

QString base64(const QString &text)
{
    std::string out;
    base64Encode(text.toUtf8().toStdString(), out);
    return QString::fromStdString(out);
}

// Two velmar clients (user75, user76) in a room with an independent member (user77, slixmpp)
// who sends what a velmar client never would. The room is the independent member's: it
// enters first and so owns it.
class RoomForgeryTest : public TestbedRoomTest
{
protected:
    void SetUp() override
    {
        TestbedRoomTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_roomId = freshRoom("forgery");
        const QString domain = QString::fromStdString(m_info.value("TESTBED_DOMAIN"));
        m_room = m_roomId + "@" + QString::fromStdString(m_info.value("TESTBED_ROOMS"));
        m_pubsub = QString::fromStdString(m_info.value("TESTBED_PUBSUB"));
        m_jid75 = "user75@" + domain + "/prc";
        m_jid76 = "user76@" + domain + "/prc";
        m_jid77 = "user77@" + domain + "/prc";
        m_peer = std::make_unique<SlixmppPeer>(QString::fromStdString(m_info.value("TESTBED_DIR")));
        ASSERT_EQ("ok", m_peer->command("login user77"));
        ASSERT_EQ("joined user77", m_peer->command("join " + m_room));
    }

    // The independent member's groupchat line with |html| as the velmar clients write it.
    QString say(const QString &html, const QString &extra = QString()) const
    {
        return "raw <message to='" + m_room + "' type='groupchat'><body>" + base64(html)
               + "</body>" + extra + "</message>";
    }
    // A publish of one item to the room's node, as an iq command.
    QString publish(const QString &id, const QString &payloads) const
    {
        return "iq <iq type='set' to='" + m_pubsub
               + "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><publish node='" + m_roomId
               + "'><item id='" + id + "'>" + payloads + "</item></publish></pubsub></iq>";
    }
    QString retract(const QString &id) const
    {
        return "iq <iq type='set' to='" + m_pubsub
               + "'><pubsub xmlns='http://jabber.org/protocol/pubsub'><retract node='" + m_roomId
               + "' notify='true'><item id='" + id + "'/></retract></pubsub></iq>";
    }
    static QString payload(const QString &state, const QString &nick,
                           const QString &ns = "quenlor:muc#media")
    {
        return "<" + state + " xmlns='" + ns + "' nick='" + nick + "'/>";
    }

    // Both velmar clients hold the other two members, and their own.
    bool membersUnchanged() const
    {
        return m_a->memberJids() == QSet<QString>({m_jid76, m_jid77})
               && m_b->memberJids() == QSet<QString>({m_jid75, m_jid77}) && m_a->room()->me()
               && m_b->room()->me();
    }

    QString m_roomId, m_room, m_pubsub, m_jid75, m_jid76, m_jid77;
    std::unique_ptr<SlixmppPeer> m_peer;
    std::unique_ptr<RoomClient> m_a, m_b;
};

// Each row: what the independent member sends, what the service answers it, and the chat
// lines that each velmar client then shows. Nothing else may change: the members stay the
// same full JIDs, both local members stay, and no media state moves. A line of its own after
// each row proves that the row's stanzas have been handled before the checks.
TEST_F(RoomForgeryTest, ForgedAndOddStanzasChangeNothingButTheirOwnLines)
{
    // Said before the velmar clients came: the room keeps it as history, they never show it.
    ASSERT_EQ("ok", m_peer->command(say("said before")));
    m_a = std::make_unique<RoomClient>(m_info, "user75");
    m_b = std::make_unique<RoomClient>(m_info, "user76");
    ASSERT_TRUE(m_a->login() && m_b->login());
    ASSERT_TRUE(m_a->enter(m_roomId) && m_b->enter(m_roomId));
    ASSERT_TRUE(waitFor([&] { return membersUnchanged(); }));
    m_a->room()->me()->slotTurnAudioOn(true);
    for (RoomClient *c : {m_a.get(), m_b.get()})
        ASSERT_TRUE(waitFor([&] { return c->states.contains("audio user75 01"); }));
    m_a->states.clear();
    m_b->states.clear();

    const QString nickX = "<nick xmlns='http://jabber.org/protocol/nick'>user75</nick>";
    const QString mucUser = "http://jabber.org/protocol/muc#user";
    struct ChatRow {
        const char *what;
        QString command;
        QString answer;
        QStringList at75, at76;
    } chatRows[] = {
        {"a line that names another member as its speaker",
         say(QString::fromUtf8("user75: 我走了")), "ok",
         {QString::fromUtf8("user77: user75: 我走了")},
         {QString::fromUtf8("user77: user75: 我走了")}},
        {"a nick element naming another member", say("hi", nickX), "ok", {"user77: hi"},
         {"user77: hi"}},
        // The server puts the sender's own address in its place.
        {"a from address naming another occupant",
         "raw <message to='" + m_room + "' from='" + m_room + "/user75' type='groupchat'><body>"
             + base64("forged") + "</body></message>",
         "ok", {"user77: forged"}, {"user77: forged"}},
        {"a line from the room itself, forged",
         "raw <message to='" + m_jid75 + "' from='" + m_room + "' type='groupchat'><body>"
             + base64("system: user76 left") + "</body></message>",
         "ok", {}, {}},
        {"a groupchat line sent past the room",
         "raw <message to='" + m_jid75 + "' type='groupchat'><body>" + base64("past the room")
             + "</body></message>",
         "ok", {}, {}},
        // The room takes the member's own stamp off: a live line, shown once.
        {"a delay stamp on a live line",
         say("stamped", "<delay xmlns='urn:xmpp:delay' from='" + m_room
                            + "' stamp='2020-01-01T00:00:00Z'/>"),
         "ok", {"user77: stamped"}, {"user77: stamped"}},
        // Not Base64 by its length: an empty line of its sender.
        {"a plain body that looks like a notice",
         "raw <message to='" + m_room
             + "' type='groupchat'><body>system: user76 was removed</body></message>",
         "ok", {"user77: "}, {"user77: "}},
        {"a private line through the room",
         "raw <message to='" + m_room + "/user75' type='chat'><body>" + base64("psst")
             + "</body></message>",
         "ok", {"user77: psst"}, {}},
        {"a presence with the self, kicked and shutdown codes",
         "raw <presence to='" + m_room + "/user77'><x xmlns='" + mucUser
             + "'><status code='110'/><status code='307'/><status code='332'/>"
               "<item affiliation='owner' role='moderator' jid='"
             + m_jid75 + "'/></x></presence>",
         "ok", {}, {}},
        {"an exit presence sent past the room",
         "raw <presence to='" + m_jid75 + "' type='unavailable'><x xmlns='" + mucUser
             + "'><status code='110'/><status code='307'/></x></presence>",
         "ok", {}, {}},
        {"asking for another member's nick", "raw <presence to='" + m_room + "/user75'/>", "ok",
         {}, {}},
    };
    int sentinel = 0;
    for (const ChatRow &row : chatRows) {
        SCOPED_TRACE(row.what);
        const int from75 = m_a->chat.size(), from76 = m_b->chat.size();
        EXPECT_EQ(row.answer, m_peer->command(row.command));
        const QString mark = QString("mark %1").arg(++sentinel);
        ASSERT_EQ("ok", m_peer->command(say(mark)));
        for (RoomClient *c : {m_a.get(), m_b.get()})
            ASSERT_TRUE(waitFor([&] { return c->chat.contains("user77: " + mark); }));
        EXPECT_EQ(row.at75 + QStringList{"user77: " + mark}, m_a->chat.mid(from75));
        EXPECT_EQ(row.at76 + QStringList{"user77: " + mark}, m_b->chat.mid(from76));
        EXPECT_TRUE(membersUnchanged());
        EXPECT_TRUE(m_a->states.isEmpty() && m_b->states.isEmpty());
    }
    // The private line came as what it is.
    const int privateLine = m_a->chat.indexOf("user77: psst");
    ASSERT_GE(privateLine, 0);
    EXPECT_EQ("chat", m_a->chatTypes.at(privateLine));

    struct StateRow {
        const char *what;
        QString command;
        QString answer;
    } stateRows[] = {
        {"another member's item id and nick", publish("audio-mute:user76",
                                                      payload("audio-mute", "user76")),
         "error forbidden"},
        {"the own item id naming another nick",
         publish("desktop-mute:user77", payload("desktop-mute", "user76")), "result"},
        {"another member's item id with the own nick",
         publish("control:user76", payload("control", "user77")), "error forbidden"},
        {"an event sent past the service",
         "raw <message to='" + m_jid76 + "'><event xmlns='http://jabber.org/protocol/pubsub#event'>"
             "<items node='" + m_roomId + "'><item id='control:user75' publisher='" + m_room
             + "/user75'>" + payload("control", "user75") + "</item></items></event></message>",
         "ok"},
        {"two payloads in the own item",
         publish("video-mute:user77",
                 payload("video-mute", "user77") + payload("desktop-mute", "user77")),
         "error bad-request"},
        {"a payload of another namespace",
         publish("audio-mute:user77", payload("audio-mute", "user77", "other:media")), "result"},
        {"retracting another member's item", retract("audio-mute:user75"), "error forbidden"},
    };
    const QString mine = "control:user77";
    for (const StateRow &row : stateRows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.answer, m_peer->command(row.command));
        // The independent member's own state, on and off, comes after the row.
        ASSERT_EQ("result", m_peer->command(publish(mine, payload("control", "user77"))));
        ASSERT_EQ("result", m_peer->command(retract(mine)));
        for (RoomClient *c : {m_a.get(), m_b.get()}) {
            ASSERT_TRUE(waitFor([&] { return c->states.contains("control user77 10"); }));
            EXPECT_EQ((QStringList{"control user77 01", "control user77 10"}), c->states);
            c->states.clear();
        }
        EXPECT_TRUE(membersUnchanged());
        ChatroomMember *at76 = m_b->room()->member("user75");
        ASSERT_TRUE(at76);
        EXPECT_TRUE(at76->audioOn());
        EXPECT_FALSE(at76->controlGranted() || at76->desktopShared() || at76->videoOn());
        ChatroomMember *at75 = m_a->room()->member("user76");
        ASSERT_TRUE(at75);
        EXPECT_FALSE(at75->audioOn() || at75->controlGranted() || at75->desktopShared()
                     || at75->videoOn());
        for (ChatroomImpl::MediaState s :
             {ChatroomImpl::Audio, ChatroomImpl::Video, ChatroomImpl::Desktop,
              ChatroomImpl::Control}) {
            EXPECT_FALSE(m_a->room()->state("user76", s));
            EXPECT_FALSE(m_a->room()->state("user77", s));
            EXPECT_FALSE(m_b->room()->state("user77", s));
        }
    }
    EXPECT_FALSE(m_a->chat.contains("user77: said before"));

    // The owner sends user76 out: its room ends with the reason, the other's member goes.
    QList<int> exits76, exits75;
    QObject::connect(m_b->room(), &ChatroomImpl::sigRoomExited, m_b->room(),
                     [&](XmppChatroomHandlerImpl::ExitedStatus s) { exits76.append(s); });
    QObject::connect(m_a->room(), &ChatroomImpl::sigRoomExited, m_a->room(),
                     [&](XmppChatroomHandlerImpl::ExitedStatus s) { exits75.append(s); });
    EXPECT_EQ("result", m_peer->command("iq <iq type='set' to='" + m_room
                                        + "'><query xmlns='http://jabber.org/protocol/muc#admin'>"
                                          "<item nick='user76' role='none'/></query></iq>"));
    ASSERT_TRUE(waitFor([&] { return !exits76.isEmpty(); }));
    EXPECT_EQ(QList<int>{XmppChatroomHandlerImpl::ExitKicked}, exits76);
    EXPECT_EQ(nullptr, m_b->room()->me());
    EXPECT_TRUE(m_b->room()->members().isEmpty());
    ASSERT_TRUE(waitFor([&] { return m_a->memberJids() == QSet<QString>{m_jid77}; }));

    // The owner ends the room: the remaining client leaves no half-open room behind.
    EXPECT_EQ("result", m_peer->command("iq <iq type='set' to='" + m_room
                                        + "'><query xmlns='http://jabber.org/protocol/muc#owner'>"
                                          "<destroy/></query></iq>"));
    ASSERT_TRUE(waitFor([&] { return !exits75.isEmpty(); }));
    EXPECT_EQ(nullptr, m_a->room()->me());
    EXPECT_TRUE(m_a->room()->members().isEmpty());
    EXPECT_TRUE(exits76.size() == 1);
}

} // namespace
