// Kit headers first: Qt's keyword macros would break them.
#include "kit/base/thread.h"

#include "model/ChatroomMe.h"
#include "model/ChatroomMember.h"
#include "platform/GuiHandOver.h"
#include "model/MemberAccessList.h"
#include "model/QtTimerFactory.h"
#include "model/RoomKit.h"
#include "src/ui/WidgetTestSupport.h"
#include "ui/chatroom/ChatroomMemberUI.h"
#include "ui/chatroom/MemberListPanel.h"

#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>

#include <map>
#include <memory>

namespace {

const QString Own = "user61";
// Icons are compared by resource path: image() returns one of these prefixes followed by the file
// name.
const QString On = ":/Resources/chatroom_/chatroom_member/member-status-on/";
const QString Off = ":/Resources/chatroom_/chatroom_member/member-status-off/";

// The member list of user61's room, fed by real member models whose calls are gone (the room
// kit is empty), as the room model feeds it.
class MemberListTest : public WidgetTest
{
protected:
    // m_parts holds plain pointers into this fixture and is handed to every model. The thread is
    // started here so that it already runs when the first model is made.
    MemberListTest()
    {
        m_signalling.SetName("signalling");
        m_signalling.Start();
        m_parts.signalling = &m_signalling;
        m_parts.kit = &m_kit;
        m_parts.timers = &m_timers;
    }
    ~MemberListTest() override
    {
        // The order matters: the panel goes before the models it was given, and the models go
        // before the thread they received through m_parts is stopped.
        m_panel.reset();
        m_members.clear();
        m_me.reset();
        m_signalling.Stop();
    }
    void SetUp() override
    {
        WidgetTest::SetUp();
        m_panel = std::make_unique<MemberListPanel>();
    }

    // |nick| enters: a new model, reported to the panel.
    ChatroomMember *enter(const QString &nick)
    {
        RoomMember m{"room61@conference.velmar.test/" + nick, nick, nick + "@velmar.test/prc"};
        auto &model = m_members[nick];
        // When the nick is already present, the new model is built first and the old one is
        // destroyed by the assignment, before the panel hears of it. The panel then holds a row
        // for a model that no longer exists and must replace it without touching that model.
        model = std::make_unique<ChatroomMember>(m, Own, m_parts);
        m_panel->slotNotifyMemberPanelMemberEntered(model.get());
        return model.get();
    }
    // |nick| leaves: the room deletes its model, then tells the panel.
    void leave(const QString &nick)
    {
        // Only the nick is left for the panel to work with, as the model is already destroyed.
        // Erasing an unknown nick does nothing, so leave("user99") just sends the report.
        m_members.erase(nick);
        m_panel->slotNotifyMemberPanelMemberExited(0, nick);
    }
    ChatroomMe *enterSelf()
    {
        // A second call destroys the previous local model before the panel gets the new one, so it
        // also tests the replacement of the own row.
        m_me = std::make_unique<ChatroomMe>(Own, m_parts, &m_handOver, &m_access, nullptr);
        m_panel->addLocalMember(m_me.get());
        return m_me.get();
    }
    // Row objects that exist, and their timers.
    int rowObjects() const { return m_panel->findChildren<ChatroomMemberUI *>().size(); }
    // The search goes down through all descendants of the panel, so timers owned by the rows are
    // counted.
    int timers() const { return m_panel->findChildren<QTimer *>().size(); }
    QString nicknameAt(int row) const { return m_panel->table()->item(row, 2)->text(); }

    rtc::Thread m_signalling;
    RoomKit m_kit;
    QtTimerFactory m_timers;
    MemberParts m_parts;
    GuiHandOver m_handOver;
    MemberAccessList m_access;
    std::map<QString, std::unique_ptr<ChatroomMember>> m_members;
    std::unique_ptr<ChatroomMe> m_me;
    std::unique_ptr<MemberListPanel> m_panel;
};

TEST_F(MemberListTest, OneRowPerMemberOwnFirst)
{
    // Attached before the first entry so that each picture request is counted. The local member
    // enters last, which makes its id the last one asked for although its row comes first.
    QSignalSpy asked(m_panel.get(), &MemberListPanel::sigGetMemberIcon);
    enter("user62");
    enter("user63");
    enterSelf();
    EXPECT_EQ(m_panel->rowIds(), (QStringList{Own, "user62", "user63"}));
    EXPECT_EQ(asked.size(), 3);
    EXPECT_EQ(asked.last()[0].toString(), Own);

    // Each case starts from the rows the previous one left, so their order can't be changed
    // freely. The same model reported twice keeps its row, but a new model under a known nick is
    // appended: from Own, user63, user62 a new user63 gives Own, user62, user63.
    struct Case {
        const char *what;
        std::function<void()> event;
        QStringList rows;
    } cases[] = {
        {"a doubled entered report", [&] { m_panel->slotNotifyMemberPanelMemberEntered(m_members["user62"].get()); },
         {Own, "user62", "user63"}},
        {"a leave and a new entry", [&] { leave("user62"); enter("user62"); }, {Own, "user63", "user62"}},
        {"a new model whose leave never came", [&] { enter("user63"); }, {Own, "user62", "user63"}},
        {"a later member", [&] { enter("user64"); }, {Own, "user62", "user63", "user64"}},
        {"the local member made again", [&] { enterSelf(); }, {Own, "user62", "user63", "user64"}},
        {"a leave of someone never seen", [&] { leave("user99"); }, {Own, "user62", "user63", "user64"}},
        {"a leave", [&] { leave("user63"); }, {Own, "user62", "user64"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.event();
        EXPECT_EQ(m_panel->rowIds(), c.rows);
        // No events are processed between the report and this count, so a replaced row that is
        // merely scheduled for deletion would still be found.
        EXPECT_EQ(rowObjects(), c.rows.size());
        // Each row brings two timers, one for the connection blink and one for the desktop blink:
        // three rows give six.
        EXPECT_EQ(timers(), 2 * c.rows.size());
        EXPECT_EQ(m_panel->localRow()->userId(), Own);
    }

    // The own row is cleared along with the others.
    m_panel->clearContent();
    EXPECT_TRUE(m_panel->rowIds().isEmpty());
    EXPECT_EQ(rowObjects(), 0);
    EXPECT_EQ(timers(), 0);
}

// A leave while the icons blink, also after a doubled entry, takes the row with its timers:
// nothing is left to tick on the row's deleted labels.
TEST_F(MemberListTest, LeavingWhileBlinkingLeavesNoTimer)
{
    enterSelf();
    // The second pass enters the same nick again after its leave, so it also shows that the first
    // pass left nothing in the way.
    for (bool doubled : {false, true}) {
        SCOPED_TRACE(doubled);
        ChatroomMember *member = enter("user62");
        if (doubled)
            m_panel->slotNotifyMemberPanelMemberEntered(member);
        ChatroomMemberUI *row = m_panel->remoteRow("user62");
        ASSERT_NE(row, nullptr);
        // The share report has to come before the connecting signal, because a share report ends
        // the desktop blink and would stop it again.
        member->slotMemberDesktopMuteStateChange("user62", false, true);
        // The desktop tunnel is coming up (without views the model has no tunnel to report).
        emit member->sigUpdateMemberPanelDesktopConnectionStatus(false);
        // Guarded pointers turn null when their object is destroyed, so they must be taken while
        // the row still exists.
        QPointer<QTimer> connection = row->reconnectingTimer();
        QPointer<QTimer> desktop = row->desktopReconnectingTimer();
        QPointer<QLabel> icon = row->label(ChatroomMemberUI::Connection);
        EXPECT_TRUE(connection->isActive());
        EXPECT_TRUE(desktop->isActive());
        // Runs one blink step by hand, so the row leaves in the middle of blinking and not before
        // its first tick.
        row->slotReconnectingTimeout();

        leave("user62");
        // Delivers pending deleteLater() calls, so the checks hold for objects deleted at once as
        // well as for deferred ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(connection.isNull());
        EXPECT_TRUE(desktop.isNull());
        EXPECT_TRUE(icon.isNull());
        EXPECT_EQ(m_panel->rowIds(), QStringList{Own});
        // The two timers that remain belong to the own row.
        EXPECT_EQ(timers(), 2);
    }
}

TEST_F(MemberListTest, IconsFollowTheStates)
{
    ChatroomMe *me = enterSelf();
    ChatroomMember *peer = enter("user62");
    ChatroomMemberUI *own = m_panel->localRow();
    ChatroomMemberUI *row = m_panel->remoteRow("user62");
    using S = ChatroomMemberUI::Status;
    // Goes through every status value, so a status added to the enum without a label or picture
    // fails here.
    for (int s = 0; s < ChatroomMemberUI::StatusCount; ++s) {
        EXPECT_EQ(row->label(S(s))->property("userid").toString(), "user62");
        EXPECT_FALSE(row->label(S(s))->pixmap(Qt::ReturnByValue).isNull()) << s;
    }
    EXPECT_EQ(row->label(S::Video)->toolTip(), QStringLiteral("视频状态"));
    // The local member counts as connected from the start, while a remote one has to report its
    // connection first.
    EXPECT_EQ(own->image(S::Connection), On + "RSSI.png");
    EXPECT_EQ(row->image(S::Connection), Off + "RSSI.png"); // not yet connected
    EXPECT_EQ(row->image(S::Audio), Off + "audio-off.png");

    // The cases build on one another. In the mute and control reports the second flag is the new
    // state: (false, true) turns an icon on and (true, false) turns it off. The report about
    // user63 comes before user62's own video report, while the icon is still off, so a wrongly
    // accepted id would be seen.
    struct Case {
        const char *what;
        std::function<void()> event;
        ChatroomMemberUI *row;
        S status;
        QString image;
    } cases[] = {
        {"peer audio on", [&] { peer->slotMemberAudioMuteStateChange("user62", false, true); }, row, S::Audio, On + "audio-on.png"},
        {"someone else's video", [&] { peer->slotMemberVideoMuteStateChange("user63", false, true); }, row, S::Video, Off + "video-off.png"},
        {"peer video on", [&] { peer->slotMemberVideoMuteStateChange("user62", false, true); }, row, S::Video, On + "video-on.png"},
        {"peer control on", [&] { peer->slotMemberControlStateChange("user62", false, true); }, row, S::Control, On + "control-on.png"},
        {"peer control off", [&] { peer->slotMemberControlStateChange("user62", true, false); }, row, S::Control, Off + "control-off.png"},
        {"peer shares", [&] { peer->slotMemberDesktopMuteStateChange("user62", false, true); }, row, S::DesktopShare, On + "share-on.png"},
        {"direct connection", [&] { peer->slotMemberConnectionStateChange("user62", "udp", true); }, row, S::Connection, On + "RSSI.png"},
        {"relayed connection", [&] { peer->slotMemberConnectionStateChange("user62", "turn-relay", false);
                                     // The direct case left the peer connected, so the connection
                                     // goes down first and then comes up again with the new type.
                                     peer->slotMemberConnectionStateChange("user62", "turn-relay", true); }, row, S::Connection, On + "RSSI-relay.png"},
        {"'Relay' is not 'relay'", [&] { peer->slotMemberConnectionStateChange("user62", "", false);
                                         // The previous case left the relay picture on the row, so
                                         // seeing RSSI.png shows that the type was judged anew and
                                         // that its case counts.
                                         peer->slotMemberConnectionStateChange("user62", "Relay", true); }, row, S::Connection, On + "RSSI.png"},
        {"own video on", [&] { emit me->sigUpdateMemberPanelMyVideoStatus(true); }, own, S::Video, On + "video-on.png"},
        {"own audio on", [&] { emit me->sigUpdateMemberPanelMyAudioStatus(true); }, own, S::Audio, On + "audio-on.png"},
        {"own sharing on", [&] { emit me->sigUpdateMemberPanelMyDesktopStatus(true); }, own, S::DesktopShare, On + "share-on.png"},
        {"own control on", [&] { emit me->sigUpdateMemberPanelMyControlStatus(true); }, own, S::Control, On + "control-on.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.event();
        EXPECT_EQ(c.row->image(c.status), c.image);
    }
}

// The connection blink: rows blinking together advance one shared phase, so they alternate
// out of step; a connected report ends the blink at the next tick.
TEST_F(MemberListTest, BlinkingRowsShareOnePhaseUntilConnected)
{
    enterSelf();
    enter("user62");
    ChatroomMember *other = enter("user63");
    ChatroomMemberUI *a = m_panel->remoteRow("user62");
    ChatroomMemberUI *b = m_panel->remoteRow("user63");
    // Any other picture, such as the one for the off state, counts as not showing.
    const auto shows = [](ChatroomMemberUI *r) {
        return r->image(ChatroomMemberUI::Connection) == On + "RSSI.png";
    };
    // The ticks are called directly, so no time has to pass. Each round advances the shared phase
    // twice, once for each row: one row takes one picture and the other row the other, so they
    // differ after every round whichever picture came first.
    for (int tick = 0; tick < 4; ++tick) {
        a->slotReconnectingTimeout();
        b->slotReconnectingTimeout();
        EXPECT_NE(shows(a), shows(b)) << tick;
        EXPECT_TRUE(a->reconnectingTimer()->isActive());
    }
    other->slotMemberConnectionStateChange("user63", "", true);
    // The report itself sets the connected picture, but the timer still runs. The next tick must
    // stop it without changing the picture back.
    EXPECT_TRUE(shows(b));
    b->slotReconnectingTimeout();
    EXPECT_TRUE(shows(b));
    EXPECT_FALSE(b->reconnectingTimer()->isActive());

    // The desktop icon blinks while its tunnel comes up; any share report ends that.
    other->slotMemberDesktopMuteStateChange("user63", false, true);
    emit other->sigUpdateMemberPanelDesktopConnectionStatus(false);
    EXPECT_TRUE(b->desktopReconnectingTimer()->isActive());
    b->slotDesktopReconnectingTimeout();
    other->slotMemberDesktopMuteStateChange("user63", true, false);
    // Unlike the connection blink, this one stops within the report, with no further tick needed.
    EXPECT_FALSE(b->desktopReconnectingTimer()->isActive());
    EXPECT_EQ(b->image(ChatroomMemberUI::DesktopShare), Off + "share-off.png");
}

TEST_F(MemberListTest, PicturesAndNicknamesGoToTheRowOfTheirId)
{
    enterSelf();
    enter("user62");
    QPixmap picture(33, 33);
    picture.fill(Qt::red);
    m_panel->slotSetMemberIcon("user62", QIcon(picture), QStringLiteral("小六二"));
    // An id without a row is ignored: no row is added and no other row takes the name.
    m_panel->slotSetMemberIcon("user99", QIcon(picture), QStringLiteral("无人"));
    // Until a nickname arrives, the cell shows the id.
    EXPECT_EQ(nicknameAt(0), Own);
    EXPECT_EQ(nicknameAt(1), QStringLiteral("小六二"));
    EXPECT_FALSE(m_panel->table()->item(1, 1)->icon().isNull());
    EXPECT_EQ(m_panel->rowIds(), (QStringList{Own, "user62"}));
    // The row is still found by its id once the nickname shows: a repeated entry adds none.
    enter("user62");
    // The same nick gets a new model here, and the row list still holds user62 once.
    EXPECT_EQ(m_panel->rowIds(), (QStringList{Own, "user62"}));

    // A remote member under the local user's id gets no row of its own, and its states
    // change nothing.
    ChatroomMember *twin = enter(Own);
    // The id matches the twin's own, so the model accepts the report. It is the panel's side that
    // must keep it away from the local row.
    twin->slotMemberAudioMuteStateChange(Own, false, true);
    EXPECT_EQ(m_panel->rowIds(), (QStringList{Own, "user62"}));
    // There is an object for the twin but no table row behind it, so the result has to be asked
    // with hasRow().
    EXPECT_FALSE(m_panel->remoteRow(Own)->hasRow());
    EXPECT_EQ(m_panel->localRow()->image(ChatroomMemberUI::Audio), Off + "audio-off.png");
}

} // namespace
