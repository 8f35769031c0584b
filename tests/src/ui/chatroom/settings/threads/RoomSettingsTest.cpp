// Remote-desktop and kit headers first (the latter through RoomWindow.h): Qt's keyword
// macros would break them.
#include "tests/rfb/server/TestDesktop.h"
#include "tests/rfb/server/VncClientSession.h"

#include "../RoomWindow.h"

#include "src/ui/QtBearersForThreads.h"
#include "ui/chatroom/DesktopView.h"

#include <QCheckBox>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

testing::Environment *const plugins =
    testing::AddGlobalTestEnvironment(new QtPluginsWithoutBearers);

// Qt's bearer management runs from the start on (see QtBearersForThreads.h).
class RoomSettingsThreadsTest : public RoomSettingsTest
{
protected:
    void SetUp() override
    {
        RoomSettingsTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            startQtBearerThread();
    }

    // The open view of the member's shared desktop once it shows a picture; null if none
    // came.
    static DesktopView *sharedView(RoomClient &client, const char *member)
    {
        DesktopView *view = nullptr;
        const bool shown = waitFor(
            [&] {
                ChatroomMember *m = client.room()->member(member);
                view = m ? dynamic_cast<DesktopView *>(m->desktopView()) : nullptr;
                return view && !view->frameBufferSize().isEmpty();
            },
            60000);
        return shown ? view : nullptr;
    }
    // The scale at which the view's picture fits it.
    static int fitPercent(DesktopView *view)
    {
        const QSize picture = view->frameBufferSize();
        return DesktopView::fitPercent(view->width(), view->height(), picture.width(),
                                       picture.height());
    }
};

// The room window of user73 and user74 sharing a test desktop of noise, in a room.
class SharingRoom
{
public:
    static constexpr int Width = 320, Height = 200;

    explicit SharingRoom(const testing_support::TestbedInfo &info)
        : me(info, "user73"), sharer(info, "user74")
    {
        window.window->show();
        desktops.prepare = [](TestDesktop *d) { d->noise(Rect(0, 0, Width, Height), 1); };
        window.serve(&me);
        sharer.configure = [this](RoomOptions &o) { o.desktopFactory = &desktops; };
    }
    // Both in the room, and the window's client sees the sharer there.
    bool enter(const QString &roomId)
    {
        return me.login() && sharer.login() && me.enter(roomId) && sharer.enter(roomId) &&
               waitFor([this] { return me.room()->member("user74") != nullptr; });
    }
    void share(bool on) { sharer.room()->me()->slotTurnDesktopShareOn(on); }

    RoomWindow window;
    TestDesktopFactory desktops{Width, Height};
    RoomClient me, sharer;
};

// The view scale chosen in the settings window is stored at once (a fresh settings store reads
// it) and rescales the open view of a shared desktop at once; the view opens at the stored
// choice.
TEST_F(RoomSettingsThreadsTest, ChosenScaleIsStoredAndRescalesTheOpenView)
{
    SharingRoom room(m_info);
    RoomWindow &window = room.window;
    ASSERT_TRUE(room.enter(freshRoom("scale")));

    room.share(true);
    DesktopView *view = sharedView(room.me, "user74");
    ASSERT_TRUE(view);
    const int fit = fitPercent(view);
    ASSERT_NE(fit, 100) << view->width() << "x" << view->height();
    EXPECT_TRUE(window.button("rbAuto")->isChecked());
    EXPECT_TRUE(waitFor([&] { return view->scale() == fit; }))
        << "not at the stored choice (scaled) when the view opened: " << view->scale();

    const struct {
        const char *button;
        bool scaled;
        int percent;
    } choices[] = {{"rbOriginal", false, 100}, {"rbAuto", true, fit}, {"rbOriginal", false, 100}};
    for (const auto &c : choices) {
        SCOPED_TRACE(c.button);
        window.button(c.button)->click();
        EXPECT_EQ(view->scale(), c.percent);
        EXPECT_EQ(window.freshConfig()->isDesktopViewSelfAdaptionScale(), c.scaled);
    }
}

// The scale choice holds while a member's sharing stops and starts again: a choice made while
// no view is open is the next view's, and each choice made while the shared picture changes
// rescales the open view at once. The member's view goes with its viewer threads when the
// sharing stops and comes anew through the GUI hand-over when it starts again.
TEST_F(RoomSettingsThreadsTest, ScaleChoiceHoldsWhileTheSharingStopsAndStartsAgain)
{
    SharingRoom room(m_info);
    RoomWindow &window = room.window;
    ASSERT_TRUE(room.enter(freshRoom("restart")));
    const Rect whole(0, 0, SharingRoom::Width, SharingRoom::Height);

    const struct {
        const char *chosen;
        const char *other;
        bool scaled;
    } rounds[] = {{"rbOriginal", "rbAuto", false}, {"rbAuto", "rbOriginal", true}};
    for (const auto &r : rounds) {
        SCOPED_TRACE(r.chosen);
        window.button(r.chosen)->click();
        room.share(true);
        DesktopView *view = sharedView(room.me, "user74");
        ASSERT_TRUE(view);
        // The view's message about the new picture, posted before its size could be read, has
        // run: a fitting view is fitted from then on.
        QCoreApplication::processEvents();
        const int fit = fitPercent(view);
        ASSERT_NE(fit, 100) << view->width() << "x" << view->height();
        if (r.scaled)
            EXPECT_TRUE(waitFor([&] { return view->scale() == fit; })) << view->scale();
        else
            EXPECT_EQ(view->scale(), 100) << "fitted, not at the choice made before it opened";
        // Each choice rescales at once while the viewer's threads bring new pictures.
        for (uint32_t seed = 2; seed < 6; ++seed) {
            TestDesktop *desktop = room.desktops.current();
            ASSERT_TRUE(desktop);
            desktop->noise(whole, seed);
            desktop->commit(whole);
            const bool chosen = seed % 2 == 1;
            window.button(chosen ? r.chosen : r.other)->click();
            EXPECT_EQ(view->scale(), chosen == r.scaled ? fit : 100) << seed;
            QCoreApplication::processEvents();
        }
        room.share(false);
        ASSERT_TRUE(waitFor([&] {
            ChatroomMember *m = room.me.room()->member("user74");
            return m && !m->desktopView();
        })) << "the view stayed after the sharing stopped";
    }
}

// The copy choice of the sharer's settings window: a member's viewer (libvncclient) with
// control gets the texts copied on the shared desktop only while copying is allowed, from the
// moment it is chosen (none copied meanwhile comes later); its own texts reach the desktop
// throughout.
TEST_F(RoomSettingsThreadsTest, CopyChoiceStopsAndResumesCutTextsAtOnce)
{
    RoomWindow window;
    TestDesktopFactory desktops(64, 48);
    std::shared_ptr<Channel> channel; // outlives the sharer's client of it
    RoomClient me(m_info, "user83"), member(m_info, "user84");
    window.serve(&me);
    auto ownViews = me.configure;
    me.configure = [&](RoomOptions &o) {
        ownViews(o);
        o.desktopFactory = &desktops;
    };
    ASSERT_TRUE(me.login() && member.login());
    const QString roomId = freshRoom("copy");
    ASSERT_TRUE(me.enter(roomId) && member.enter(roomId));
    ASSERT_TRUE(waitFor([&] { return me.memberJids().contains(member.jid()); }));

    ChatroomMe *sharer = me.room()->me();
    sharer->slotTurnDesktopShareOn(true);
    ASSERT_TRUE(sharer->sharing());
    sharer->slotTurnDesktopControlOn(true);
    // The member's viewer, handed to the sharer's server as an accepted tunnel is.
    RfbClientManager *manager = sharer->clientManager();
    const std::string peer = member.jid().toStdString();
    const FormatCase raw32 = {"raw 32", "raw", 32, 24, 0, 1, 255, 255, 255, 0, 8, 16};
    VncClientSession viewer(
        [&](int fd) {
            channel = std::make_shared<TcpChannel>(fd);
            me.onSignalling<void>([&] {
                manager->acceptConnection(channel, peer, ViewAreaChoice(), true, false);
            });
        },
        raw32);
    ASSERT_TRUE(viewer.connected());
    // The grant follows the viewer's authentication through the GUI thread: the pointer
    // reaches the desktop once it has come.
    auto handled = [&](const std::function<bool()> &done) {
        return viewer.handleUntil([&] {
            QCoreApplication::processEvents();
            return done();
        });
    };
    auto pointed = [&] {
        TestDesktop *d = desktops.current();
        if (!d)
            return false;
        const std::vector<std::pair<int, int>> p = d->pointer();
        if (std::find(p.begin(), p.end(), std::make_pair(5, 6)) != p.end())
            return true;
        SendPointerEvent(viewer.client(), 5, 6, 0);
        return false;
    };
    ASSERT_TRUE(handled(pointed)) << "no control";
    TestDesktop *desktop = desktops.current();

    auto *copy = window.settings()->findChild<QCheckBox *>("chbCV");
    ASSERT_TRUE(copy->isChecked());
    const struct {
        const char *name;
        bool allowed;
    } steps[] = {{"allowed", true}, {"forbidden", false}, {"allowed again", true}};
    std::vector<std::string> toViewer;
    std::vector<std::wstring> toDesktop;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        if (copy->isChecked() != step.allowed)
            copy->click();
        EXPECT_EQ(window.freshConfig()->isAllowRemoteCopy(), step.allowed);
        const std::string text = std::string("copied while ") + step.name;
        desktop->copy(std::wstring(text.begin(), text.end()));
        std::string viewerText = "viewer's text while " + std::string(step.name);
        ASSERT_TRUE(SendClientCutText(viewer.client(), &viewerText[0],
                                      static_cast<int>(viewerText.size())));
        if (step.allowed)
            toViewer.push_back(text);
        toDesktop.push_back(std::wstring(viewerText.begin(), viewerText.end()));
        // What is due has arrived: the viewer's texts at the desktop, the desktop's at the
        // viewer while allowed; a text copied while forbidden would have come before the next
        // allowed one. (An answer to a request sent after the viewer's text is no proof that
        // the text was handled: an update that the server sent before may come first.)
        EXPECT_TRUE(handled([&] {
            return viewer.cutTexts.size() >= toViewer.size() &&
                   desktop->clipboardTexts().size() >= toDesktop.size();
        }));
        EXPECT_EQ(toViewer, viewer.cutTexts);
        EXPECT_EQ(toDesktop, desktop->clipboardTexts());
    }
    sharer->slotTurnDesktopShareOn(false);
}

} // namespace
