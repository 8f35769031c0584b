#include "HomeTestSupport.h"
#include "platform/PrivateXServer.h"
#include "src/controller/FreezableRelay.h"

#include "ui/HookThread.h"
#include "ui/Velmar.h"
#include "ui/VelmarHome.h"
#include "ui/VelmarHomeWebView.h"
#include "ui/chatroom/ChatPanel.h"
#include "ui/chatroom/Chatroom.h"
#include "ui/chatroom/ScreenShot.h"

#include "platform/NamedLock.h"
#include "ui/MsgBox.h"

#include <QAction>
#include <QDialog>
#include <QTimer>
#include <QProcess>
#include <QTcpServer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <thread>

namespace {

// The main window as user12, its idle watcher on a private X server where the test plays the
// user through XTest, on timers the test fires.
class VelmarTest : public HomeFixture
{
protected:
    void SetUp() override
    {
        HomeFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        const std::string error = m_xvfb.start();
        VELMAR_REQUIRE_PEER(error.empty(), error.c_str());
        m_user12 = XOpenDisplay(m_xvfb.name().c_str());
        ASSERT_NE(m_user12, nullptr);
        makeGlue("user12");
    }

    void TearDown() override
    {
        m_window.reset();
        if (m_user12)
            XCloseDisplay(m_user12);
        HomeFixture::TearDown();
    }

    Velmar *makeWindow()
    {
        WindowServices s = services();
        s.inputDisplay = QString::fromStdString(m_xvfb.name());
        s.idlePollMs = 50;
        m_window.reset(new Velmar(s, nullptr));
        EXPECT_TRUE(m_window->init());
        m_window->show();
        return m_window.get();
    }

    Velmar *loggedInWindow()
    {
        Velmar *window = makeWindow();
        EXPECT_TRUE(waitFor([&] { return window->isLoggedIn(); })) << "no XMPP login";
        EXPECT_TRUE(waitFor([&] { return pageState("xmpp") == "online"; }));
        return window;
    }

    QString pageState(const QString &member)
    {
        return script(m_window->home()->webView()->page(), "String(Velmar.state." + member + ")")
            .toString();
    }

    // A key press on the private display: input, as the idle watcher sees it.
    void typeKey()
    {
        const KeyCode b = XKeysymToKeycode(m_user12, XK_b);
        XTestFakeKeyEvent(m_user12, b, True, CurrentTime);
        XTestFakeKeyEvent(m_user12, b, False, CurrentTime);
        XFlush(m_user12);
    }

    PrivateXServer m_xvfb;
    Display *m_user12 = nullptr;
    std::unique_ptr<Velmar> m_window;
};

TEST_F(VelmarTest, IdleTimeMakesFreeAwayAndInputMakesItFreeWhileBusyAndDoNotDisturbStay)
{
    Velmar *window = loggedInWindow();
    ManualTimer *idle = m_timers["idle"];
    ASSERT_NE(idle, nullptr);
    EXPECT_TRUE(idle->isActive());
    EXPECT_EQ(idle->interval(), HookThread::IdleMs);
    EXPECT_FALSE(idle->isSingleShot());
    EXPECT_EQ(window->status(), "1");

    enum Step { Idle, Input, Choose };
    struct Case {
        Step step;
        QString choice; // for Choose: the status action's code
        QString status; // the status afterwards, also what the service holds
    };
    const Case cases[] = {
        {Idle, {}, "4"},    {Input, {}, "1"},  {Idle, {}, "4"},    {Input, {}, "1"},
        {Choose, "2", "2"}, {Idle, {}, "2"},   {Input, {}, "2"},
        {Choose, "3", "3"}, {Idle, {}, "3"},   {Input, {}, "3"},
        {Choose, "4", "4"}, {Input, {}, "1"},  {Choose, "0", "0"}, {Idle, {}, "0"},
        {Choose, "1", "1"}, {Idle, {}, "4"},   {Input, {}, "1"},
    };
    int row = 0;
    for (const Case &c : cases) {
        ++row;
        switch (c.step) {
        case Idle:
            idle->fire();
            break;
        case Input: {
            // The input restarts the idle timer; that is when it has been handled.
            const int starts = idle->starts();
            const int queries = window->hookThread()->queries();
            typeKey();
            ASSERT_TRUE(waitFor([&] { return idle->starts() > starts; }))
                << "row " << row << ": the watcher made " << window->hookThread()->queries() - queries
                << " queries since the key" << (window->hookThread()->isRunning() ? "" : " and ended");
            break;
        }
        case Choose:
            window->statusAction(c.choice)->trigger();
            break;
        }
        EXPECT_EQ(window->status(), c.status) << "row " << row;
        EXPECT_TRUE(serviceHolds("user12", c.status)) << "row " << row;
    }
}

TEST_F(VelmarTest, AnUnansweredLoginIsRetriedEveryTwentySeconds)
{
    // An XMPP server that accepts and says nothing.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress(m_env.value("TESTBED_ADDRESS"))));
    QList<QTcpSocket *> connections;
    QObject::connect(&silent, &QTcpServer::newConnection,
                     [&] { connections << silent.nextPendingConnection(); });
    m_glue->setXmppServer(m_env.value("TESTBED_ADDRESS"), silent.serverPort());

    Velmar *window = makeWindow();
    ManualTimer *timeout = m_timers["xmppLoginTimeout"];
    ManualTimer *reconnect = m_timers["xmppReconnect"];
    ASSERT_TRUE(timeout && reconnect);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(waitFor([&] { return connections.size() == attempt; })) << attempt;
        EXPECT_TRUE(timeout->isActive());
        EXPECT_EQ(timeout->interval(), 10000);
        EXPECT_FALSE(reconnect->isActive());
        timeout->fire();
        EXPECT_TRUE(reconnect->isActive());
        EXPECT_EQ(reconnect->interval(), 10000);
        EXPECT_EQ(connections.size(), attempt); // nothing before the second 10 s
        // A breakdown before any login completed is left to the timers.
        m_glue->notifyConnectionBreakdown(1);
        QCoreApplication::processEvents();
        EXPECT_EQ(reconnect->starts(), attempt);
        reconnect->fire();
    }
    EXPECT_FALSE(window->isLoggedIn());
}

TEST_F(VelmarTest, ABreakdownIsRetriedAfterTenSecondsAndThePageHearsOfBoth)
{
    FreezableRelay relay(m_env.value("TESTBED_ADDRESS").toStdString(),
                         m_env.value("TESTBED_XMPP_PORT").toInt());
    m_glue->setXmppServer(m_env.value("TESTBED_ADDRESS"), relay.port());
    Velmar *window = loggedInWindow();
    ManualTimer *reconnect = m_timers["xmppReconnect"];
    ManualTimer *timeout = m_timers["xmppLoginTimeout"];
    EXPECT_FALSE(timeout->isActive());
    EXPECT_EQ(pageState("xmppLogins"), "1");

    // The relay drops the connection: a breakdown.
    relay.cut();
    ASSERT_TRUE(waitFor([&] { return !window->isLoggedIn(); }));
    EXPECT_TRUE(reconnect->isActive());
    EXPECT_EQ(reconnect->interval(), 10000);
    EXPECT_EQ(pageState("xmpp"), "offline");
    const int reloads = pageState("currentUserLoads").toInt();
    EXPECT_GE(reloads, 2); // the page's own at start, then the breakdown's

    // Ten seconds later the relay accepts again: online, and the page is told.
    reconnect->fire();
    EXPECT_TRUE(timeout->isActive());
    ASSERT_TRUE(waitFor([&] { return window->isLoggedIn(); }));
    EXPECT_FALSE(timeout->isActive());
    EXPECT_EQ(pageState("xmpp"), "online");
    EXPECT_EQ(pageState("xmppLogins"), "2");
}

TEST_F(VelmarTest, AForgedForceToOfflineChangesNothing)
{
    auto lines = LineCollector::attach();
    Velmar *window = loggedInWindow();
    QProcess forger;
    forger.setProcessChannelMode(QProcess::ForwardedChannels);
    forger.start("/usr/bin/python3", {VELMAR_FORGE_SCRIPT, "user12", "user13"});
    ASSERT_TRUE(forger.waitForFinished(60000));
    ASSERT_EQ(forger.exitCode(), 0);
    // Both messages reached the client's stream; whatever they caused has run.
    ASSERT_TRUE(waitFor([&] { return LineCollector::count(lines, "force-to-offline") >= 2; }));
    drain(m_glue->signalingThread());
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isForcedOffline());
    EXPECT_TRUE(window->isLoggedIn());
    EXPECT_TRUE(window->isVisible());
    window->statusAction("2")->trigger();
    EXPECT_TRUE(serviceHolds("user12", "2"));
}

// A real forced offline: the window ends, tells the user, lets the one-client lock go and
// only then starts the program again, with an argument list.
TEST_F(VelmarTest, AForcedOfflineReleasesTheLockBeforeTheRestart)
{
    NamedLock lock(QString("velmar-test-client-%1").arg(QCoreApplication::applicationPid()));
    ASSERT_EQ(lock.tryAcquire(), NamedLock::Acquired);
    WindowServices s = services();
    s.inputDisplay = QString::fromStdString(m_xvfb.name());
    m_window.reset(new Velmar(s, &lock));
    ASSERT_TRUE(m_window->init());
    ASSERT_TRUE(waitFor([&] { return m_window->isLoggedIn(); }));

    // The message box of the window's end, answered as the user would, whenever it shows.
    QString shown;
    bool heldWhileShown = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            shown = modal->windowTitle();
            heldWhileShown = lock.isHeld();
            static_cast<QDialog *>(modal)->accept();
        }
    });
    answer.start(50);

    // The program's own loop, which the forced offline ends (a guard ends it otherwise).
    QProcess other;
    other.setProcessChannelMode(QProcess::ForwardedChannels);
    other.start("/usr/bin/python3", {VELMAR_FORGE_SCRIPT, "user12", "--login"});
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(60000);
    EXPECT_EQ(QApplication::exec(), 0);
    guard.stop();
    EXPECT_TRUE(m_window->isForcedOffline());
    EXPECT_FALSE(m_window->isVisible());

    m_window.reset();
    answer.stop();
    // It may have ended already, while the loop ran.
    if (other.state() != QProcess::NotRunning)
        EXPECT_TRUE(other.waitForFinished(60000));
    EXPECT_EQ(other.exitCode(), 0);
    EXPECT_EQ(shown, QString::fromUtf8("系统消息"));
    EXPECT_TRUE(heldWhileShown);
    EXPECT_FALSE(lock.isHeld());
    ASSERT_EQ(m_opener.started.size(), 1);
    EXPECT_EQ(m_opener.started[0], QStringList{QCoreApplication::applicationFilePath()});
}

TEST_F(VelmarTest, ARefusedRoomKeepsTheHomePage)
{
    Velmar *window = loggedInWindow();
    VelmarHome *home = window->home();
    QWebPage *page = home->webView()->page();
    script(page, "document.getElementById('roomId').value = 'refused-room';"
                 "document.getElementById('enterRoom').click()");
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isInRoom());
    EXPECT_FALSE(m_timers["roomReady"]->isActive());
    EXPECT_EQ(pageState("inRoom"), "false");
    EXPECT_TRUE(home->isVisible());
    EXPECT_EQ(home->webView()->parentWidget(), home);
    // The banner without an open room enters no room either.
    home->slotBtnEnterChatroomClicked();
    EXPECT_FALSE(window->isInRoom());
    EXPECT_EQ(pageState("inRoom"), "false");
}

// A room that only stands open: what the main window needs to be in a room.
class StandingRoom : public OpenRoom
{
public:
    void setTurnCredentials(const std::string &, const std::string &) override {}
    void enterRoom(const QString &) override {}
    std::function<void()> sessionCloseHandler() override { return {}; }
    void engineClosed() override {}
};

// Ctrl+Shift+A starts the room's screenshot tool once: outside a room it does nothing, while a
// capture runs it is not heard, and the capture's end lets it start the next one.
TEST_F(VelmarTest, TheHotkeyStartsOneScreenshotInTheOpenRoom)
{
    Velmar *window = loggedInWindow();
    ScreenShot *shot = window->chatroom()->chatPanel()->screenShot();
    emit window->hookThread()->sigHotkey();
    QCoreApplication::processEvents();
    EXPECT_FALSE(shot->isRunning());

    m_glue->setRoomFactory([](void *, const QString &, buzz::XmppClient *, rtc::Thread *,
                              const cricket::RelayInfo &) {
        return std::unique_ptr<OpenRoom>(new StandingRoom);
    });
    ASSERT_TRUE(waitFor([&] {
        window->slotEnterChatroom("hotkey-room");
        return window->isInRoom();
    }));
    int grabs = 0;
    shot->setGrabber([&](QScreen *screen) {
        ++grabs;
        return ScreenShot::grabScreen(screen);
    });
    for (int round = 1; round <= 2; ++round) {
        emit window->hookThread()->sigHotkey();
        ASSERT_TRUE(waitFor([&] { return shot->isRunning(); })) << round;
        emit window->hookThread()->sigHotkey();
        QCoreApplication::processEvents();
        EXPECT_EQ(grabs, round);
        shot->slotCancelScreen();
    }
}

TEST_F(VelmarTest, AnotherThreadShowsTheWindowThroughTheGuiThread)
{
    Velmar *window = makeWindow();
    window->hide();
    std::thread other([] { activateMainWindow(); });
    other.join();
    EXPECT_FALSE(window->isVisible()); // queued, not run on the caller's thread
    ASSERT_TRUE(waitFor([&] { return window->isVisible(); }));
    EXPECT_FALSE(window->isHiddenToTray());
}

TEST_F(VelmarTest, TheHookThreadStopsWhenDeletedWhileRunning)
{
    for (int i = 0; i < 3; ++i) {
        auto *thread = new HookThread(&m_timers, QString::fromStdString(m_xvfb.name()), 50);
        thread->start();
        ASSERT_TRUE(waitFor([&] { return thread->isRunning(); }));
        delete thread; // stops the watcher and joins
    }
    // And one deleted before it ever ran.
    delete new HookThread(&m_timers, QString::fromStdString(m_xvfb.name()), 50);
}

} // namespace
