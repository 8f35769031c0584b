// Kit headers first: Qt's keyword macros would break them.
#include "kit/xmpp/chatroommodule.h"
#include "tests/kit/xmpp/xmpptestclient.h"

#include "platform/GuiHandOver.h"
#include "model/MemberAccessList.h"
#include "model/XmppChatroomHandlerImpl.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

const char Room[] = "room1@conference.velmar.test";

// The room module over a scripted server, its handler, and what the handler's signals
// delivered once the hand-over ran on the GUI thread.
class RoomHandlerTest : public ::testing::Test
{
protected:
    RoomHandlerTest() : m_handler(&m_handOver, nullptr, &m_access, "velmar.test", "prc")
    {
        m_module.set_chatroom_handler(&m_handler);
        m_module.RegisterEngine(m_t.client()->engine());
        m_module.set_chatroom_jid(buzz::Jid(Room));
        m_module.set_nickname("alice");
        QObject::connect(&m_handler, &XmppChatroomHandlerImpl::sigMemberEntered, &m_receiver,
                         [this](quintptr room, const RoomMember &m) {
                             m_delivered.append(QString("entered %1 %2 %3 %4")
                                                    .arg(room == roomId())
                                                    .arg(m.nick, m.roomJid, m.fullJid));
                         });
        QObject::connect(&m_handler, &XmppChatroomHandlerImpl::sigMemberExited, &m_receiver,
                         [this](quintptr room, const RoomMember &m) {
                             m_delivered.append(QString("exited %1 %2 %3 %4")
                                                    .arg(room == roomId())
                                                    .arg(m.nick, m.roomJid, m.fullJid));
                         });
        QObject::connect(&m_handler, &XmppChatroomHandlerImpl::sigChatroomExitedStatus,
                         &m_receiver,
                         [this](quintptr, XmppChatroomHandlerImpl::ExitedStatus status) {
                             m_delivered.append(QString("room left %1").arg(int(status)));
                         });
        QObject::connect(&m_handler, &XmppChatroomHandlerImpl::sigMessageReceived, &m_receiver,
                         [this](quintptr, const QString &sender, const QString &type,
                                const QString &body) {
                             m_delivered.append("message " + sender + " " + type + " " + body);
                         });
    }
    ~RoomHandlerTest() override { m_module.UnregisterEngine(); }

    quintptr roomId() const { return XmppChatroomHandlerImpl::roomId(&m_module); }
    void presence(const std::string &nick, const std::string &extra, const std::string &type = "")
    {
        m_t.Inject("<presence from='" + std::string(Room) + "/" + nick + "'"
                   + (type.empty() ? "" : " type='" + type + "'") + ">" + extra + "</presence>");
    }
    void enter()
    {
        m_module.RequestEnterChatroom("", "", "");
        presence("alice", "<x xmlns='http://jabber.org/protocol/muc#user'>"
                          "<status code='110'/></x>");
    }

    buzz::XmppTestClient m_t;
    GuiHandOver m_handOver;
    MemberAccessList m_access;
    XmppChatroomHandlerImpl m_handler;
    buzz::XmppChatroomModule m_module;
    QObject m_receiver;
    QStringList m_delivered;
};

// The kit deletes an exited member as soon as the handler returns; the queued events that
// reach the GUI thread later still carry its JIDs and nick.
TEST_F(RoomHandlerTest, AMemberWhoLeavesAtOnceYieldsBothEventsWithItsNames)
{
    enter();
    // The access list knows the member before the GUI thread hears of it, and forgets it
    // before the exit leaves the handler.
    presence("bob", "");
    EXPECT_TRUE(m_access.contains("bob@velmar.test/prc"));
    EXPECT_TRUE(m_delivered.isEmpty());
    presence("bob", "", "unavailable");
    EXPECT_FALSE(m_access.contains("bob@velmar.test/prc"));
    QCoreApplication::processEvents();
    EXPECT_EQ((QStringList{"entered 1 bob room1@conference.velmar.test/bob bob@velmar.test/prc",
                           "exited 1 bob room1@conference.velmar.test/bob bob@velmar.test/prc"}),
              m_delivered);
}

// Kicked, banned or shut down: every member still known leaves, the tables empty, then the
// room's own exit arrives with the reason.
TEST_F(RoomHandlerTest, AnExitNotAskedForEndsEveryMemberThenTheRoom)
{
    struct Case {
        const char *code;
        XmppChatroomHandlerImpl::ExitedStatus status;
    } cases[] = {{"307", XmppChatroomHandlerImpl::ExitKicked},
                 {"301", XmppChatroomHandlerImpl::ExitBanned},
                 {"332", XmppChatroomHandlerImpl::ExitShutdown}};
    for (const Case &c : cases) {
        m_delivered.clear();
        enter();
        presence("bob", "");
        presence("carol", "");
        presence("alice",
                 std::string("<x xmlns='http://jabber.org/protocol/muc#user'>"
                             "<status code='110'/><status code='")
                     + c.code + "'/></x>",
                 "unavailable");
        QCoreApplication::processEvents();
        EXPECT_EQ(
            (QStringList{"entered 1 bob room1@conference.velmar.test/bob bob@velmar.test/prc",
                         "entered 1 carol room1@conference.velmar.test/carol carol@velmar.test/prc",
                         "exited 1 bob room1@conference.velmar.test/bob bob@velmar.test/prc",
                         "exited 1 carol room1@conference.velmar.test/carol carol@velmar.test/prc",
                         QString("room left %1").arg(int(c.status))}),
            m_delivered)
            << c.code;
        EXPECT_FALSE(m_access.contains("bob@velmar.test/prc"));
        EXPECT_FALSE(m_access.contains("carol@velmar.test/prc"));
    }
}

// A member's full JID is the real one that the room shows, when that is a full JID of the
// nick's own account; else (hidden, bare, another account or domain) the account on the
// members' resource. The access list holds that JID from entry to exit, and nothing else.
TEST_F(RoomHandlerTest, AMemberIsKnownByTheRealJidTheRoomShowsWhenItIsTheNicksOwn)
{
    const std::string assumed = "bob@velmar.test/prc";
    struct Row {
        const char *item; // the muc#user item's attributes in bob's entry presence
        std::string fullJid;
    } rows[] = {
        {nullptr, assumed},
        {"affiliation='none' role='participant'", assumed},
        {"jid='bob@velmar.test/laptop'", "bob@velmar.test/laptop"},
        {"jid='Bob@Velmar.Test/Laptop'", "bob@velmar.test/Laptop"},
        {"jid='bob@velmar.test'", assumed},
        {"jid='carol@velmar.test/laptop'", assumed},
        {"jid='bob@elsewhere.test/laptop'", assumed},
        {"jid='velmar.test/laptop'", assumed},
        {"jid=''", assumed},
    };
    enter();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.item ? row.item : "no item");
        m_delivered.clear();
        const std::string x = row.item ? std::string("<x xmlns='http://jabber.org/protocol/muc#user'>"
                                                     "<item ")
                                             + row.item + "/></x>"
                                       : std::string();
        presence("bob", x);
        const QString jid = QString::fromStdString(row.fullJid);
        EXPECT_TRUE(m_access.contains(jid));
        EXPECT_EQ(row.fullJid == assumed, m_access.contains(QString::fromStdString(assumed)));
        // A later presence of the member changes nothing; its exit takes the same JID out.
        presence("bob", "<show>away</show>");
        presence("bob", "", "unavailable");
        EXPECT_FALSE(m_access.contains(jid));
        QCoreApplication::processEvents();
        const QString names = "bob room1@conference.velmar.test/bob " + jid;
        EXPECT_EQ((QStringList{"entered 1 " + names, "exited 1 " + names}), m_delivered);
    }
}

// Live chat only: a replayed history message and an error bounce never reach the room.
TEST_F(RoomHandlerTest, OnlyLiveMessagesReachTheRoomAsUnicodeText)
{
    enter();
    m_t.Inject("<message type='groupchat' from='" + std::string(Room)
               + "/bob'><body>old</body><delay xmlns='urn:xmpp:delay' from='" + Room
               + "' stamp='2026-01-01T00:00:00Z'/></message>");
    m_t.Inject("<message type='error' from='" + std::string(Room)
               + "/alice'><body>bounced</body><error type='cancel'><not-acceptable "
                 "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>");
    m_t.Inject("<message type='groupchat' from='" + std::string(Room)
               + "/bob'><body>你好 😀𠀋</body></message>");
    QCoreApplication::processEvents();
    EXPECT_EQ(QStringList{QString::fromUtf8("message bob groupchat 你好 😀𠀋")}, m_delivered);
}

} // namespace
