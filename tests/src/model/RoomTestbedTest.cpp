// Kit headers first (through RoomClient.h): Qt's keyword macros would break them.
#include "tests/src/model/RoomClient.h"
#include "tests/src/model/HeadlessDesktopView.h"

#include <QDateTime>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

class RoomTestbedTest : public ::testing::Test
{
protected:
    void SetUp() override { REQUIRE_TESTBED(m_info); }

    // A room no other test run uses.
    static QString freshRoom()
    {
        return QString("model-%1-%2")
            .arg(QDateTime::currentMSecsSinceEpoch())
            .arg(QCoreApplication::applicationPid());
    }
    // Every client holds exactly the others' full JIDs.
    static bool agree(const std::vector<RoomClient *> &clients)
    {
        for (RoomClient *c : clients) {
            QSet<QString> others;
            for (RoomClient *o : clients)
                if (o != c)
                    others.insert(o->jid());
            if (c->memberJids() != others)
                return false;
        }
        return true;
    }

    testing_support::TestbedInfo m_info;
};

// Three clients enter and leave in turns; after each step all hold the same members. Only
// the greater user name places a call. Chat travels unchanged, echo included, and what was
// said before an entry never shows. Media states reach the others as (nick, old, new), a late
// joiner gets the current ones, and leaving retracts them.
TEST_F(RoomTestbedTest, ThreeClientsEnterChatFollowStatesAndLeaveInTurns)
{
    const QString roomId = freshRoom();
    RoomClient a(m_info, "user51"), b(m_info, "user52"), c(m_info, "user53");
    ASSERT_TRUE(a.login() && b.login() && c.login());

    ASSERT_TRUE(a.enter(roomId));
    a.room()->slotSendChatMessage("said before the others came");
    ASSERT_TRUE(waitFor([&] { return a.chat.size() == 1; }));
    a.room()->me()->slotTurnAudioOn(true);
    ASSERT_TRUE(waitFor([&] { return a.states.contains("audio user51 01"); }));

    ASSERT_TRUE(b.enter(roomId));
    ASSERT_TRUE(waitFor([&] { return agree({&a, &b}); }));
    ASSERT_TRUE(c.enter(roomId));
    ASSERT_TRUE(waitFor([&] { return agree({&a, &b, &c}); }));

    // user53 calls both, user52 calls user51, user51 calls nobody.
    const std::string at = "@" + m_info.value("TESTBED_DOMAIN") + "/prc";
    EXPECT_TRUE(a.calls()->record("place").empty());
    EXPECT_EQ(std::vector<std::string>{"place user51" + at}, b.calls()->record("place"));
    std::vector<std::string> placed = c.calls()->record("place");
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ((std::vector<std::string>{"place user51" + at, "place user52" + at}), placed);
    // Everybody enters muted, before the first call.
    EXPECT_EQ("mute 1", c.calls()->record().front());
    EXPECT_EQ("mute 1", b.calls()->record().front());

    // The late joiners found user51's microphone on, and its model starts from it.
    ASSERT_TRUE(waitFor([&] { return c.states.contains("audio user51 01"); }));
    EXPECT_TRUE(b.states.contains("audio user51 01"));
    ASSERT_TRUE(c.room()->member("user51"));
    EXPECT_TRUE(c.room()->member("user51")->audioOn());

    const QString text = QString::fromUtf8("你好 😀𠀋 <b>x</b>");
    b.room()->slotSendChatMessage(text);
    for (RoomClient *x : {&a, &b, &c})
        ASSERT_TRUE(waitFor([&] { return x->chat.contains("user52: " + text); })) << x->user();
    EXPECT_EQ(QStringList{"user51: said before the others came"}, a.chat.mid(0, 1));
    EXPECT_EQ(QStringList{"user52: " + text}, b.chat);
    EXPECT_EQ(QStringList{"user52: " + text}, c.chat);

    // Each toggle reaches the others as (nick, old, new).
    c.room()->me()->slotTurnVideoOn(true);
    c.room()->me()->slotTurnDesktopControlOn(true);
    for (RoomClient *x : {&a, &b}) {
        ASSERT_TRUE(waitFor([&] { return x->states.contains("video user53 01"); })) << x->user();
        ASSERT_TRUE(waitFor([&] { return x->states.contains("control user53 01"); }));
        EXPECT_TRUE(x->room()->member("user53")->videoOn());
        EXPECT_TRUE(x->room()->member("user53")->controlGranted());
    }
    c.room()->me()->slotTurnVideoOn(false);
    for (RoomClient *x : {&a, &b})
        ASSERT_TRUE(waitFor([&] { return x->states.contains("video user53 10"); }));

    // user52 leaves and comes back: it finds the current states again.
    b.leave();
    ASSERT_TRUE(waitFor([&] { return agree({&a, &c}); }));
    b.states.clear();
    b.chat.clear();
    ASSERT_TRUE(b.enter(roomId));
    ASSERT_TRUE(waitFor([&] { return agree({&a, &b, &c}); }));
    ASSERT_TRUE(waitFor([&] {
        return b.states.contains("audio user51 01") && b.states.contains("control user53 01");
    }));
    EXPECT_FALSE(b.states.contains("video user53 01"));
    EXPECT_TRUE(b.room()->state("user53", ChatroomImpl::Control));

    // user51 leaves: its states are retracted, so the others see them go.
    a.leave();
    for (RoomClient *x : {&b, &c})
        ASSERT_TRUE(waitFor([&] { return x->states.contains("audio user51 10"); }))
            << x->user() << ": " << x->states.join(", ").toStdString();
    ASSERT_TRUE(waitFor([&] { return agree({&b, &c}); }));
    EXPECT_FALSE(c.room()->state("user51", ChatroomImpl::Audio));
    c.leave();
    ASSERT_TRUE(waitFor([&] { return agree({&b}); }));
    EXPECT_TRUE(b.chat.isEmpty());
}

// A refused entry makes no local member; a second confirmation no second one; an exit that
// was not asked for ends the local member and tells the window why. A closed session leaves
// a room that does nothing more.
TEST_F(RoomTestbedTest, OnlyAnAcceptedEntryMakesTheLocalMemberAndAnUnaskedExitEndsIt)
{
    RoomClient a(m_info, "user54");
    ASSERT_TRUE(a.login());
    a.make(freshRoom());
    ChatroomImpl *room = a.room();
    QList<int> refused, exited;
    QObject::connect(room, &ChatroomImpl::sigEnterRoomFailed, room,
                     [&](XmppChatroomHandlerImpl::EnteredStatus s) { refused.append(s); });
    QObject::connect(room, &ChatroomImpl::sigRoomExited, room,
                     [&](XmppChatroomHandlerImpl::ExitedStatus s) { exited.append(s); });
    const quintptr id = room->roomIdentity();

    room->slotChatroomEnteredStatus(id, XmppChatroomHandlerImpl::Banned);
    room->slotChatroomEnteredStatus(id + 1, XmppChatroomHandlerImpl::Entered);
    EXPECT_EQ(nullptr, room->me());
    EXPECT_EQ(QList<int>{XmppChatroomHandlerImpl::Banned}, refused);

    room->slotChatroomEnteredStatus(id, XmppChatroomHandlerImpl::Entered);
    ChatroomMe *me = room->me();
    ASSERT_TRUE(me);
    room->slotChatroomEnteredStatus(id, XmppChatroomHandlerImpl::Entered);
    EXPECT_EQ(me, room->me());

    // A state that arrives before its member's model: the model starts from it.
    const RoomMember zed{room->roomJid() + "/zed", "zed", "zed@velmar.test/prc"};
    room->slotAudioMuteStateChange("zed", false, true);
    room->slotMemberEntered(id, zed);
    ASSERT_TRUE(room->member("zed"));
    EXPECT_TRUE(room->member("zed")->audioOn());
    room->slotMemberExited(id, zed);
    EXPECT_EQ(nullptr, room->member("zed"));

    room->slotChatroomExitedStatus(id, XmppChatroomHandlerImpl::ExitRequested);
    EXPECT_EQ(me, room->me());
    room->slotChatroomExitedStatus(id, XmppChatroomHandlerImpl::ExitKicked);
    EXPECT_EQ(nullptr, room->me());
    EXPECT_EQ(QList<int>{XmppChatroomHandlerImpl::ExitKicked}, exited);
    a.leave();

    // The session under an entered room closes: the room lets go of the kit's objects on the
    // signalling thread, then of its members, and later goes without touching either.
    ASSERT_TRUE(a.enter(freshRoom()));
    // Sharing that cannot start (here: no desktop) publishes nothing and says so.
    ChatroomMe *entered = a.room()->me();
    QStringList shareFailures;
    QList<bool> shareButton;
    QObject::connect(entered, &ChatroomMe::sigDesktopShareFailed, entered,
                     [&](const QString &why) { shareFailures.append(why); });
    QObject::connect(entered, &ChatroomMe::sigUpdateMemberPanelMyDesktopStatus, entered,
                     [&](bool on) { shareButton.append(on); });
    entered->slotTurnDesktopShareOn(true);
    EXPECT_FALSE(entered->sharing());
    EXPECT_EQ(1, shareFailures.size());
    EXPECT_EQ(QList<bool>{false}, shareButton);
    entered->slotTurnAudioOn(true);
    ASSERT_TRUE(waitFor([&] { return a.states.contains("audio user54 01"); }));
    EXPECT_FALSE(a.states.contains("desktop user54 01"));
    a.closeSession();
    EXPECT_EQ(nullptr, a.room()->me());
    EXPECT_TRUE(a.room()->members().isEmpty());
    a.room()->slotSendChatMessage("nobody hears this");
    a.room()->slotPlaceCall("user50");
    a.room()->slotInitVideoStatus();
}

// The sharer's test desktop reaches the viewer's model through a tunnel and its headless view;
// the viewer's pointer and keys reach the desktop only while the sharer lets them.
TEST_F(RoomTestbedTest, AViewerSeesTheSharedDesktopAndControlsItOnlyWhileTheSharerAllows)
{
    TestDesktopFactory desktops(320, 200);
    const Rect all(0, 0, 320, 200);
    desktops.prepare = [&](TestDesktop *d) { d->noise(all, 1); };
    HeadlessViews views;
    RoomClient sharer(m_info, "user55"), viewer(m_info, "user56");
    sharer.configure = [&](RoomOptions &o) { o.desktopFactory = &desktops; };
    viewer.configure = [&](RoomOptions &o) { o.views = &views; };
    ASSERT_TRUE(sharer.login() && viewer.login());
    const QString roomId = freshRoom();
    ASSERT_TRUE(sharer.enter(roomId) && viewer.enter(roomId));
    ASSERT_TRUE(waitFor([&] { return agree({&sharer, &viewer}); }));

    ChatroomMe *me = sharer.room()->me();
    me->slotTurnDesktopShareOn(true);
    ASSERT_TRUE(me->sharing());
    ASSERT_TRUE(waitFor([&] { return views.made.contains(sharer.jid()); }));
    HeadlessDesktopView *view = views.made.value(sharer.jid());
    ChatroomMember *model = viewer.room()->member("user55");
    ASSERT_TRUE(model && model->desktopShared());

    // The view shows exactly the sharer's frame buffer.
    auto shows = [&] { return showsDesktop(view, desktops); };
    ASSERT_TRUE(waitFor(shows, 60000));
    EXPECT_TRUE(waitFor([&] { return model->desktopConnected() && view->visible(); }));
    TestDesktop *desktop = desktops.current();
    // Two new pictures shown one after the other: the server has read everything the viewer
    // sent before the first of them.
    uint32_t seed = 2;
    auto roundTrip = [&] {
        for (int i = 0; i < 2; ++i) {
            desktop->noise(all, seed++);
            desktop->commit(all);
            if (!waitFor(shows, 30000))
                return false;
        }
        return true;
    };
    using Pointer = std::pair<int, int>;
    auto pointed = [&](int x, int y) {
        const std::vector<Pointer> p = desktop->pointer();
        return std::find(p.begin(), p.end(), Pointer(x, y)) != p.end();
    };

    view->pointer(11, 22);
    view->key(0x61);
    ASSERT_TRUE(roundTrip());
    EXPECT_FALSE(pointed(11, 22));
    EXPECT_TRUE(desktop->keys().empty());

    me->slotTurnDesktopControlOn(true);
    view->pointer(33, 44);
    view->key(0x62);
    ASSERT_TRUE(waitFor([&] { return pointed(33, 44) && desktop->keys().size() == 2; }));
    EXPECT_EQ((std::vector<std::pair<uint32_t, bool>>{{0x62, true}, {0x62, false}}),
              desktop->keys());
    EXPECT_FALSE(pointed(11, 22));
    EXPECT_TRUE(waitFor([&] { return model->controlGranted(); }));

    me->slotTurnDesktopControlOn(false);
    view->pointer(55, 66);
    ASSERT_TRUE(roundTrip());
    EXPECT_FALSE(pointed(55, 66));

    // The viewer's own "control" item speaks of its own desktop: it grants nothing here.
    viewer.room()->me()->slotTurnDesktopControlOn(true);
    ASSERT_TRUE(waitFor([&] { return sharer.states.contains("control user56 01"); }));
    view->pointer(77, 88);
    ASSERT_TRUE(roundTrip());
    EXPECT_FALSE(pointed(77, 88));

    me->slotTurnDesktopShareOn(false);
    EXPECT_TRUE(waitFor([&] { return !model->desktopShared() && !model->desktopView(); }));

    // The viewer's session closes while it views: its viewer lets go without the call client.
    me->slotTurnDesktopShareOn(true);
    ASSERT_TRUE(waitFor([&] { return model->hasViewerCore(); }));
    viewer.closeSession();
    EXPECT_TRUE(viewer.room()->members().isEmpty());
}

} // namespace
