// Kit headers first (through RoomClient.h): Qt's keyword macros would break them.
#include <QElapsedTimer>
#include "tests/src/model/RoomClient.h"
#include "vncjingle/callclient.h"

#include "model/RoomKit.h"
#include "rfb/server/RfbClientManager.h"
#include "tests/src/model/HeadlessDesktopView.h"
#include "tests/src/model/ManualTimers.h"
#include "tests/src/model/TestbedRoomTest.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

namespace {

class RoomReconnectTest : public TestbedRoomTest
{
protected:

    // The sharer's call client ends every tunnel and refuses new ones (false), or takes
    // them again (true), while the sharer goes on sharing.
    static void letTunnelsIn(RoomClient *sharer, bool in)
    {
        RoomKit *kit = sharer->room()->kit();
        sharer->onSignalling<void>([kit, in] { kit->callClient->SetDesktopShared(in); });
    }
};

// The sharer's tunnels are cut while it shares: the viewer's model tries again on its timers,
// a refused try included, for as long as the member shares, and shows the picture again;
// when the member stops sharing, the tries stop. Sharing turned off and on while the viewer
// connects ends in the picture too.
TEST_F(RoomReconnectTest, AViewerRetriesWhileTheMemberSharesAndStopsWhenItStops)
{
    TestDesktopFactory desktops(160, 100);
    const Rect all(0, 0, 160, 100);
    uint32_t seed = 1;
    desktops.prepare = [&](TestDesktop *d) { d->noise(all, seed); };
    HeadlessViews views;
    ManualTimers timers;
    RoomClient sharer(m_info, "user77"), viewer(m_info, "user78");
    sharer.configure = [&](RoomOptions &o) { o.desktopFactory = &desktops; };
    viewer.configure = [&](RoomOptions &o) {
        o.views = &views;
        o.timers = &timers;
    };
    ASSERT_TRUE(sharer.login() && viewer.login());
    const QString roomId = freshRoom("reconnect");
    ASSERT_TRUE(sharer.enter(roomId) && viewer.enter(roomId));
    ASSERT_TRUE(waitFor([&] { return viewer.room()->member("user77") != nullptr; }));
    ChatroomMember *model = viewer.room()->member("user77");
    ChatroomMe *me = sharer.room()->me();
    auto view = [&] { return views.made.value(sharer.jid()); };
    // The desktop goes with the last viewer, on that viewer's thread: it is looked at only
    // while the sharer's server holds one.
    auto shows = [&] {
        RfbClientManager *server = me->clientManager();
        return server && server->hasDesktop() && showsDesktop(view(), desktops);
    };
    auto retryPending = [&] {
        return timers.active("user77", "desktopReconnect") && !model->hasViewerCore();
    };

    me->slotTurnDesktopShareOn(true);
    ASSERT_TRUE(waitFor(shows, 60000));
    ASSERT_TRUE(waitFor([&] { return model->desktopConnected(); }));

    // Cut: the view hides and a retry waits on the reconnect timer.
    letTunnelsIn(&sharer, false);
    ASSERT_TRUE(waitFor(retryPending, 30000));
    EXPECT_FALSE(view()->visible());
    // The first retry is refused: the next one waits again.
    ASSERT_TRUE(timers.fire("user77", "desktopReconnect"));
    EXPECT_TRUE(model->hasViewerCore());
    EXPECT_TRUE(timers.active("user77", "desktopConnectingWait"));
    ASSERT_TRUE(waitFor(retryPending, 30000));
    EXPECT_FALSE(timers.active("user77", "desktopConnectingWait"));
    // Taken again. The desktop went with its last viewer: the next one has a new picture.
    ++seed;
    letTunnelsIn(&sharer, true);
    ASSERT_TRUE(timers.fire("user77", "desktopReconnect"));
    // On a loaded machine this try too may fail (a tunnel that does not connect in time): the
    // viewer then waits on its timer again, which goes off here as it would in the program.
    // It goes off once it has waited a second of the test's time: fired at once, tries follow
    // each other faster than the sharer ends the refused ones (the program waits 5 s).
    int tries = 1;
    QElapsedTimer pendingFor;
    ASSERT_TRUE(waitFor(
        [&] {
            if (!retryPending()) {
                pendingFor.invalidate();
            } else if (!pendingFor.isValid()) {
                pendingFor.start();
            } else if (pendingFor.elapsed() >= 1000) {
                pendingFor.invalidate();
                if (timers.fire("user77", "desktopReconnect"))
                    ++tries;
            }
            return shows();
        },
        60000))
        << tries << " tries";
    EXPECT_TRUE(waitFor([&] { return view()->visible(); }));

    // Sharing off and at once on again while the viewer is still connecting: the viewer
    // follows, retrying on its timers when a try fails, until it shows the picture.
    me->slotTurnDesktopShareOn(false);
    ASSERT_TRUE(waitFor([&] { return !model->desktopShared(); }));
    me->slotTurnDesktopShareOn(true);
    ASSERT_TRUE(waitFor([&] { return model->hasViewerCore(); }));
    me->slotTurnDesktopShareOn(false);
    me->slotTurnDesktopShareOn(true);
    // A try that neither connects nor fails (its sharer went and came back while it shook
    // hands) is given up when its connecting wait runs out: that timer goes off here once it
    // has run for ten seconds of the test's time, as the program's would after its period.
    QElapsedTimer connectingFor;
    ASSERT_TRUE(waitFor(
        [&] {
            timers.fire("user77", "desktopReconnect");
            if (!timers.active("user77", "desktopConnectingWait"))
                connectingFor.invalidate();
            else if (!connectingFor.isValid())
                connectingFor.start();
            else if (connectingFor.elapsed() > 10000)
                timers.fire("user77", "desktopConnectingWait");
            return model->desktopShared() && model->desktopConnected() && shows();
        },
        90000))
        << model->desktopShared() << model->desktopConnected() << model->hasViewerCore()
        << timers.active("user77", "desktopConnectingWait") << shows();

    // The member stops sharing: no timer runs, and a cut that comes now starts none.
    me->slotTurnDesktopShareOn(false);
    ASSERT_TRUE(waitFor([&] { return !model->desktopShared() && !model->hasViewerCore(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(timers.active("user77", "desktopReconnect"));
    EXPECT_FALSE(timers.active("user77", "desktopConnectingWait"));
    EXPECT_EQ(nullptr, model->desktopView());
}

} // namespace
