/*
 * Runs the controller against the testbed's servers and checks what reaches the GUI thread and the
 * room. Tests take a controller from makeGlue, which ties its signals to the counters of a Signals
 * struct, and then drive it through login, relay information, room entry and shutdown. They wait
 * on those counters or on collected log lines, and often drain the signalling thread before
 * checking an exact count, so that a surplus report would show. Rooms are fakes that record into a
 * FakeRoomLog. Relay information has to arrive before a room can be entered.
 */
#include "GlueTestSupport.h"
#include "FreezableRelay.h"
#include "kit/base/fakeclock.h"

#include "controller/JingleGlue.h"
#include "model/VelmarConfig.h"
#include "TestbedEnv.h"

#include <QDir>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QUrlQuery>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What the controller's Qt signals told the GUI thread.
struct Signals {
    // The counters run on across logins of one controller, so a second login is awaited as 2 and
    // not as a fresh 1.
    int loggedIn = 0;
    int loginFailed = 0; // sigLoginComplete(false)
    int forced = 0;
    int breakdowns = 0;
    int relayInfos = 0;
    // Set by any slot that runs on another thread and not cleared again, so one check at the end
    // covers every signal before it.
    bool offGuiThread = false;
    QStringList relayHosts;
    QStringList stunAddresses;
};

// Every test gets its own data folder, configuration and list of controllers; the controllers use
// m_config by plain pointer, so they must be gone before it is.
class JingleGlueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_TESTBED(m_env);
        ASSERT_TRUE(m_dir.isValid());
        // The trailing slash matters: file paths below are made by appending to this string.
        m_dataFolder = m_dir.path() + "/";
        QDir().mkpath(m_dataFolder + "Config");
        QFile ini(m_dataFolder + "Config/velconfig.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Server]\nIp_https=" + m_env.value("TESTBED_ADDRESS").toUtf8()
                  + "\nPort_https=8443\n[Client]\nLog=tstamp-verbose-base64\n");
        // Closing flushes the file; loadConfig below has to find the whole text on disk.
        ini.close();
        m_config.reset(new VelmarConfig(m_dataFolder));
        m_config->loadConfig();
    }

    void TearDown() override
    {
        // All controllers are shut down before any is destroyed. A test that already called
        // shutdown itself gets a second call here, so shutdown must bear being repeated.
        for (auto &glue : m_glues)
            glue->shutdown();
        m_glues.clear();
        rtc::LogEntry::ResetForTesting();
    }

    // A controller logged in as |user| (not yet: call loginXmpp), with its signals counted.
    JingleGlue *makeGlue(const QString &user, Signals *seen, std::shared_ptr<FakeRoomLog> rooms = {})
    {
        // The controller takes the testbed's CA file here, because the servers' certificates have
        // to be checked against it for a login to succeed.
        auto glue = std::make_unique<JingleGlue>(m_config.get(), m_dataFolder, m_env.value("TESTBED_CA"));
        logKitWarningsOnStandardError();
        const TestbedEnv::Account account = m_env.account(user);
        glue->setUserInfo(user, account.xmppPassword);
        glue->setLoginAnswer(account.userid, account.nickname);
        // Without |rooms| the controller keeps its own room factory, so tests that pass none must
        // not enter a room.
        if (rooms)
            glue->setRoomFactory(FakeRoom::factory(rooms));
        // The application object is the context of every connection below. Qt then runs the slots
        // on that object's thread, queueing the call when the signal comes from another one;
        // |check| records it if that ever fails to hold.
        QObject *gui = QCoreApplication::instance();
        auto check = [seen, gui] {
            if (QThread::currentThread() != gui->thread())
                seen->offGuiThread = true;
        };
        // One signal carries both outcomes, so the flag picks the counter: true adds to loggedIn,
        // false to loginFailed.
        QObject::connect(glue.get(), &JingleGlue::sigLoginComplete, gui, [seen, check](bool ok) {
            check();
            ++(ok ? seen->loggedIn : seen->loginFailed);
        });
        QObject::connect(glue.get(), &JingleGlue::sigForceToClosed, gui, [seen, check] {
            check();
            ++seen->forced;
        });
        QObject::connect(glue.get(), &JingleGlue::sigConnectionBreakdown, gui,
                         [seen, check](int channel) {
                             check();
                             EXPECT_EQ(channel, 1);
                             ++seen->breakdowns;
                         });
        QObject::connect(glue.get(), &JingleGlue::sigRelayInfo, gui,
                         [seen, check](const QString &, const QStringList &hosts,
                                       const QStringList &stun) {
                             check();
                             ++seen->relayInfos;
                             seen->relayHosts = hosts;
                             seen->stunAddresses = stun;
                         });
        // The fixture keeps ownership; the pointer handed back is good until TearDown clears the
        // list.
        m_glues.push_back(std::move(glue));
        return m_glues.back().get();
    }

    // Logs in, waits for the relay information and enters a room.
    void enterRoom(JingleGlue *glue, const Signals &seen, const QString &roomId)
    {
        // Works for a controller's first login only, since it waits for counts of exactly 1. A
        // failed ASSERT leaves just this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        glue->loginXmpp();
        ASSERT_TRUE(waitFor([&] { return seen.loggedIn == 1; }));
        glue->InitPresence();
        ASSERT_TRUE(waitFor([&] { return seen.relayInfos == 1; }));
        ASSERT_TRUE(glue->slotEnterChat(&m_mainWindow, roomId));
    }

    TestbedEnv m_env;
    int m_mainWindow = 0; // stands for the main window
    QTemporaryDir m_dir;
    QString m_dataFolder;
    std::unique_ptr<VelmarConfig> m_config;
    std::vector<std::unique_ptr<JingleGlue>> m_glues;
};

TEST_F(JingleGlueTest, LogsInFetchesTheRelaysAndHoldsOneRoom)
{
    Signals seen;
    auto rooms = std::make_shared<FakeRoomLog>();
    JingleGlue *glue = makeGlue("carol", &seen, rooms);
    // Attached after makeGlue and before the login, so the counts below cover this session from
    // its first line.
    auto lines = LineCollector::attach();
    int mainWindow = 0;

    glue->loginXmpp();
    ASSERT_TRUE(waitFor([&] { return seen.loggedIn == 1; }));
    // Presence follows the login.
    EXPECT_TRUE(waitFor([&] { return LineCollector::count(lines, "<presence") > 0; }));

    // No room before the relay information.
    EXPECT_FALSE(glue->slotEnterChat(&mainWindow, "h-room-1"));
    // The refusal comes before the factory is asked: no room is made and then thrown away.
    EXPECT_EQ(rooms->created, 0);
    EXPECT_EQ(LineCollector::count(lines, "JingleGlue::slotEnterChat, but not get stun ip"), 1);

    glue->InitPresence();
    ASSERT_TRUE(waitFor([&] { return seen.relayInfos == 1; }));
    EXPECT_TRUE(glue->hasRelayInfo());
    const QString address = m_env.value("TESTBED_ADDRESS");
    EXPECT_EQ(seen.relayHosts, QStringList{address});
    // The GUI gets the STUN server as host and port in one string, while the room is given a
    // parsed SocketAddress; both forms are checked, here and after the room is entered.
    EXPECT_EQ(seen.stunAddresses, QStringList{address + ":3478"});
    EXPECT_EQ(glue->stunAddresses(), seen.stunAddresses);

    ASSERT_TRUE(glue->slotEnterChat(&mainWindow, "h-room-1"));
    EXPECT_EQ(rooms->created, 1);
    EXPECT_EQ(rooms->mainWindow, &mainWindow);
    // The room gets the relay information for its media.
    EXPECT_EQ(rooms->relayInfo.relay_hosts, std::vector<std::string>{address.toStdString()});
    EXPECT_EQ(rooms->relayInfo.stun_addresses,
              std::vector<rtc::SocketAddress>{rtc::SocketAddress(address.toStdString(), 3478)});
    EXPECT_EQ(rooms->entered, "h-room-1");
    EXPECT_EQ(rooms->turnUser, "carol");
    EXPECT_EQ(QString::fromStdString(rooms->turnPassword), m_env.account("carol").turnPassword);

    // One room at a time.
    EXPECT_FALSE(glue->slotEnterChat(&mainWindow, "h-room-2"));
    // Still 1: the second call is turned down without touching the room that is open.
    EXPECT_EQ(rooms->created, 1);
    EXPECT_EQ(LineCollector::count(lines, "but chatroomimpl_ existed"), 1);

    // Leaving deletes the room at once and empties the room id, which frees the place for the next
    // slotEnterChat.
    glue->leaveChat();
    EXPECT_EQ(rooms->deleted, 1);
    EXPECT_EQ(glue->roomId(), "");
    ASSERT_TRUE(glue->slotEnterChat(&mainWindow, "h-room-2"));
    EXPECT_EQ(rooms->created, 2);

    // Shutdown deletes the room that is still open, making 2 deleted for 2 created. It does so
    // without telling the room that its engine closed and without running the close handler,
    // unlike a forced logout or a second login.
    glue->shutdown();
    EXPECT_EQ(rooms->deleted, 2);
    EXPECT_EQ(rooms->engineClosed, 0);
    EXPECT_EQ(rooms->closeHandlerRuns, 0);
    EXPECT_FALSE(rooms->offGuiThread);
    EXPECT_EQ(seen.breakdowns, 0);
    EXPECT_FALSE(seen.offGuiThread);
}

// The program starts the login before the main window exists; the window connects to the
// controller while it is built and then asks for the login, which takes over the running one.
// Whether the session was up before the take-over or only after it, the window hears of it once
// and from its event loop, and no second connection is made. A later login starts anew.
TEST_F(JingleGlueTest, ALoginStartedAheadIsTakenOverAndReportedOnce)
{
    // The two cases put the take-over on either side of the moment the session comes up, as the
    // report takes a different path in each.
    const struct {
        const char *name;
        bool upBeforeTakeOver;
    } cases[] = {{"session up before the take-over", true}, {"taken over at once", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Signals seen;
        JingleGlue *glue = makeGlue("dave", &seen);
        auto lines = LineCollector::attach();

        glue->startXmppAhead();
        if (c.upBeforeTakeOver) {
            ASSERT_TRUE(waitFor([&] { return LineCollector::count(lines, "logged in...") == 1; }));
            // The log line can appear while the signalling thread is still busy with the login;
            // draining it gives a premature report the chance to be made before the zero is
            // checked.
            drain(glue->signalingThread());
            EXPECT_EQ(seen.loggedIn, 0) << "reported before anybody took the login over";
        }
        glue->loginXmpp();
        // Nothing has run the event loop since the call, so a count of 1 here would mean the
        // signal was delivered directly from within loginXmpp.
        EXPECT_EQ(seen.loggedIn, 0) << "reported inside the take-over";
        ASSERT_TRUE(waitFor([&] { return seen.loggedIn == 1; }));
        // One line for startXmppAhead and loginXmpp together: the second call joined the first
        // connection instead of opening its own.
        EXPECT_EQ(LineCollector::count(lines, "connecting..."), 1);

        // The session is the one that runs: it answers for the relays.
        glue->InitPresence();
        ASSERT_TRUE(waitFor([&] { return seen.relayInfos == 1; }));
        EXPECT_EQ(LineCollector::count(lines, "logged in..."), 1);

        // The login started ahead has been used up, so this call connects again: "connecting..."
        // goes from 1 to 2 and loggedIn from 1 to 2. Replacing the live session must not count as
        // a failure or a breakdown.
        glue->loginXmpp();
        ASSERT_TRUE(waitFor([&] { return seen.loggedIn == 2; }));
        EXPECT_EQ(LineCollector::count(lines, "connecting..."), 2);
        EXPECT_EQ(seen.loginFailed, 0);
        EXPECT_EQ(seen.breakdowns, 0);
        EXPECT_FALSE(seen.offGuiThread);
        glue->shutdown();
        rtc::LogEntry::ResetForTesting();
    }
}

// The expected password comes from the testbed's account data and is not rebuilt here, so the test
// compares the controller's result with an independent value. The account is the one whose user id
// is empty.
TEST_F(JingleGlueTest, TheRoomPasswordOfAUserWithoutIdHasEmptyBraces)
{
    Signals seen;
    auto rooms = std::make_shared<FakeRoomLog>();
    JingleGlue *glue = makeGlue("dave", &seen, rooms);
    ASSERT_NO_FATAL_FAILURE(enterRoom(glue, seen, "h-room-dave"));
    EXPECT_EQ(QString::fromStdString(rooms->turnPassword), m_env.account("dave").turnPassword);
}

TEST_F(JingleGlueTest, RefusedLoginsReportOneBreakdown)
{
    const QString address = m_env.value("TESTBED_ADDRESS");
    struct Case {
        const char *name;
        int port;
        bool wrongPassword;
    } cases[] = {
        {"untrusted certificate", m_env.value("TESTBED_XMPP_UNTRUSTED_PORT").toInt(), false},
        {"certificate of another host", m_env.value("TESTBED_XMPP_WRONGHOST_PORT").toInt(), false},
        {"wrong password", m_env.value("TESTBED_XMPP_PORT").toInt(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Signals seen;
        JingleGlue *glue = makeGlue("user02", &seen);
        // Replaces the server for this controller only and must come before loginXmpp; the port
        // alone decides which certificate the client is shown.
        glue->setXmppServer(address, c.port);
        // Overrides the right password that makeGlue has already set.
        if (c.wrongPassword)
            glue->setUserInfo("user02", "0123456789abcdef0123456789abcdef");
        glue->loginXmpp();
        EXPECT_TRUE(waitFor([&] { return seen.breakdowns > 0; }));
        // The wait ends at the first breakdown. Draining afterwards lets a second one, say from
        // the connection closing after the refusal, be made before the count is compared with 1.
        drain(glue->signalingThread());
        EXPECT_EQ(seen.breakdowns, 1);
        EXPECT_EQ(seen.loggedIn, 0);
        glue->shutdown();
    }
}

TEST_F(JingleGlueTest, ForcedOfflineIsObeyedAndTheRoomHearsOfItOnTheGuiThread)
{
    // Counts the signals of the session that gets pushed out; the session that pushes it out is
    // |other| and has no controller.
    Signals first;
    auto rooms = std::make_shared<FakeRoomLog>();
    JingleGlue *glue = makeGlue("user03", &first, rooms);
    ASSERT_NO_FATAL_FAILURE(enterRoom(glue, first, "h-room-forced"));

    // The same account logs in elsewhere.
    buzz::XmppClientSettings settings;
    settings.set_user("user03");
    settings.set_pass(m_env.account("user03").xmppPassword.toStdString());
    settings.set_resource("prc");
    settings.set_host(m_env.value("TESTBED_DOMAIN").toStdString());
    settings.set_server(m_env.value("TESTBED_ADDRESS").toStdString(),
                        m_env.value("TESTBED_XMPP_PORT").toInt());
    rtc::TlsConfig tls;
    tls.extra_ca_file = m_env.value("TESTBED_CA").toStdString();
    OtherSession other(settings, tls);
    // Both halves are awaited, since the new session can be up before the old one has been told,
    // or the other way round.
    ASSERT_TRUE(waitFor([&] { return other.loggedIn() && first.loginFailed == 1; }));
    EXPECT_TRUE(waitFor([&] { return rooms->engineClosed == 1; }));
    drain(glue->signalingThread());

    // Being forced off gives one sigForceToClosed and one failed login, but no breakdown: the GUI
    // can thus tell it from a lost connection.
    EXPECT_EQ(first.forced, 1);
    EXPECT_EQ(first.loginFailed, 1);
    EXPECT_EQ(first.breakdowns, 0);
    EXPECT_EQ(rooms->engineClosed, 1);
    EXPECT_FALSE(rooms->offGuiThread);
    // The room is told twice, on different threads: the close handler runs on the signalling
    // thread, the engine-closed call on the GUI thread.
    EXPECT_EQ(rooms->closeHandlerRuns, 1);
    EXPECT_FALSE(rooms->closeHandlerOffSignalling);
    EXPECT_FALSE(first.offGuiThread);
}

TEST_F(JingleGlueTest, ASecondLoginReplacesTheSessionWithoutABreakdown)
{
    Signals seen;
    auto rooms = std::make_shared<FakeRoomLog>();
    JingleGlue *glue = makeGlue("user04", &seen, rooms);
    ASSERT_NO_FATAL_FAILURE(enterRoom(glue, seen, "h-room-relogin"));

    // The room lets go of the old client before it goes, and hears of it on the GUI thread.
    glue->loginXmpp();
    // Checked straight after the call with no wait: the handler has run on the signalling thread,
    // and the room has been told, before loginXmpp returns. Were this left to run later, the room
    // could still be using a client that is already gone.
    EXPECT_EQ(rooms->closeHandlerRuns, 1);
    EXPECT_FALSE(rooms->closeHandlerOffSignalling);
    EXPECT_EQ(rooms->engineClosed, 1);
    ASSERT_TRUE(waitFor([&] { return seen.loggedIn == 2; }));
    drain(glue->signalingThread());
    EXPECT_EQ(seen.breakdowns, 0);
    EXPECT_EQ(seen.forced, 0);
    // The counts are looked at again once the new session is up, because the end of the old one
    // could have reached the room a second time.
    EXPECT_EQ(rooms->closeHandlerRuns, 1);
    EXPECT_EQ(rooms->engineClosed, 1);
    EXPECT_FALSE(rooms->offGuiThread);

    // The relay information went with the old session: a new room waits for the new one's.
    glue->leaveChat();
    // The room has been left first, so the refusal below can only come from the missing relay
    // information and not from a room that is still open.
    EXPECT_FALSE(glue->hasRelayInfo());
    EXPECT_FALSE(glue->slotEnterChat(&m_mainWindow, "h-room-relogin-2"));
    glue->InitPresence();
    // 2 because the counter still holds the answer to the first session.
    ASSERT_TRUE(waitFor([&] { return seen.relayInfos == 2; }));
    EXPECT_TRUE(glue->slotEnterChat(&m_mainWindow, "h-room-relogin-2"));
    EXPECT_EQ(rooms->created, 2);
    EXPECT_FALSE(rooms->relayInfo.stun_addresses.empty());
}

TEST_F(JingleGlueTest, HttpAnswersRunOnTheControllerThreadAndNoneAfterShutdown)
{
    Signals seen;
    JingleGlue *glue = makeGlue("erin", &seen);
    // Fetched while the controller is running and used again after shutdown, so the thread object
    // has to outlive its own end.
    QThread *controller = glue->controllerThread();
    QUrlQuery form;
    form.addQueryItem("username", "erin");
    form.addQueryItem("password", m_env.account("erin").xmppPassword);
    form.addQueryItem("version", m_env.value("TESTBED_WEB_VERSION"));

    // Written on the controller thread and read by the test, hence the mutex around every access.
    struct Answer {
        QMutex mutex;
        QString retCode;
        int calls = 0;
        bool offThread = false;
    };
    // Shared with the callbacks, which hold copies of the pointer; the record therefore lives as
    // long as the last callback, even one that is dropped late.
    auto answer = std::make_shared<Answer>();
    auto success = [answer, controller](const QJsonObject &result) {
        QMutexLocker lock(&answer->mutex);
        ++answer->calls;
        answer->retCode = result.value("retCode").toString();
        // Collects with |= so that a later answer on the right thread cannot hide an earlier one
        // on the wrong thread.
        answer->offThread |= QThread::currentThread() != controller;
    };
    // Errors count as calls too. A failed request thus ends the wait below at once and shows up as
    // an empty retCode, and an error callback after shutdown is noticed as well.
    auto error = [answer](const QString &) {
        QMutexLocker lock(&answer->mutex);
        ++answer->calls;
    };
    auto calls = [answer] {
        QMutexLocker lock(&answer->mutex);
        return answer->calls;
    };

    glue->httpRequest("/user/pre-login-check.json", form, success, error);
    ASSERT_TRUE(waitFor([&] { return calls() == 1; }));
    {
        // The braces end the lock early. The mutex is not recursive, so calls() at the end of the
        // test would hang if this one were still held.
        QMutexLocker lock(&answer->mutex);
        EXPECT_EQ(answer->retCode, "030014");
        EXPECT_FALSE(answer->offThread);
    }

    // A request still in flight at shutdown: the controller thread has ended before the
    // callbacks go, and none runs afterwards.
    glue->httpRequest("/user/pre-login-check.json", form, success, error);
    glue->shutdown();
    EXPECT_TRUE(controller->isFinished());
    // A request made after shutdown must be harmless and stay unanswered.
    glue->httpRequest("/user/pre-login-check.json", form, success, error);
    // processEvents does not by itself carry out deleteLater, so those deletions are sent
    // explicitly; anything the callbacks' release would set off happens before the last count.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // Still the single call from the first request; neither of the later two has added one.
    EXPECT_EQ(calls(), 1);
}

// The keep-alive on the kit's clock, through a relay that can freeze the traffic.
TEST_F(JingleGlueTest, PingsKeepTheirPeriodAndFourUnansweredReportOneBreakdown)
{
    // Installed before the controller is made, so that its keep-alive times are measured on this
    // clock from the beginning and pass only when |advance| moves it.
    rtc::ScopedFakeClock clock(1000000);
    FreezableRelay relay(m_env.value("TESTBED_ADDRESS").toStdString(),
                         m_env.value("TESTBED_XMPP_PORT").toInt());
    Signals seen;
    JingleGlue *glue = makeGlue("bob", &seen);
    // The controller connects to the relay's port, and the relay passes the traffic to the real
    // server, which lets the test stop the answers without closing the connection.
    glue->setXmppServer(m_env.value("TESTBED_ADDRESS"), relay.port());
    auto lines = LineCollector::attach();
    rtc::Thread *signalling = glue->signalingThread();
    auto pings = [&] { return LineCollector::pingsSent(lines); };
    auto pongs = [&] { return LineCollector::count(lines, "xmpp ping pong"); };
    auto timeouts = [&] { return LineCollector::count(lines, "xmpp timeout...count: "); };
    // Moves the clock and then drains the signalling thread, so timers that came due have been
    // handled on return. Network traffic still takes real time, which is why pongs and most pings
    // are awaited with waitFor afterwards.
    auto advance = [&](int ms) {
        clock.AdvanceTimeMillis(ms);
        drain(signalling);
    };

    glue->loginXmpp();
    ASSERT_TRUE(waitFor([&] { return seen.loggedIn == 1; }));
    // The first ping goes out at once.
    ASSERT_TRUE(waitFor([&] { return pongs() == 1; }));
    EXPECT_EQ(pings(), 1);

    // Tests the period to the millisecond: one short of it gives no ping, the last one gives the
    // second.
    advance(JingleGlue::PingPeriodMs - 1);
    EXPECT_EQ(pings(), 1);
    advance(1);
    ASSERT_TRUE(waitFor([&] { return pings() == 2 && pongs() == 2; }));

    // Three pings go unanswered; each timeout starts a new keep-alive that pings at once.
    relay.freeze();
    advance(JingleGlue::PingPeriodMs);
    ASSERT_TRUE(waitFor([&] { return pings() == 3; }));
    // Ping 3 was sent into the frozen relay. Each timeout adds one ping, so after misses 1, 2 and
    // 3 the totals are 4, 5 and 6, and the fourth miss that would report a breakdown is not
    // reached.
    for (int missed = 1; missed <= 3; ++missed) {
        advance(JingleGlue::PingTimeoutMs);
        ASSERT_TRUE(waitFor([&] { return timeouts() == missed && pings() == 3 + missed; }));
    }
    EXPECT_EQ(LineCollector::count(lines, "xmpp timeout...count: 2"), 1);
    EXPECT_EQ(seen.breakdowns, 0);

    // An answer clears the count: the next four misses are needed again.
    relay.thaw();
    // Pongs stood at 2 before the freeze, so the third is the first answer since then.
    ASSERT_TRUE(waitFor([&] { return pongs() == 3; }));
    relay.freeze();
    advance(JingleGlue::PingPeriodMs);
    // Six pings were out before, so the next period's ping is the seventh.
    ASSERT_TRUE(waitFor([&] { return pings() == 7; }));
    // The log's timeout total runs on from 3 to 4, 5 and 6, while the controller's own count has
    // begun again. Without that reset the first miss here would be the fourth and would already
    // report.
    for (int missed = 1; missed <= 3; ++missed) {
        advance(JingleGlue::PingTimeoutMs);
        ASSERT_TRUE(waitFor([&] { return timeouts() == 3 + missed; }));
        EXPECT_EQ(seen.breakdowns, 0) << "after " << missed << " misses";
    }
    advance(JingleGlue::PingTimeoutMs);
    ASSERT_TRUE(waitFor([&] { return seen.breakdowns == 1; }));
    // Three timeouts before the thaw and four after it.
    EXPECT_EQ(timeouts(), 7);

    // Nothing more: no new keep-alive, no second report.
    const int sent = pings();
    // Time goes on for three more periods with the relay frozen; a keep-alive left running would
    // send a ping or report again.
    for (int i = 0; i < 3; ++i)
        advance(JingleGlue::PingPeriodMs);
    EXPECT_EQ(pings(), sent);
    EXPECT_EQ(seen.breakdowns, 1);
    EXPECT_FALSE(seen.offGuiThread);
    relay.thaw();
}

} // namespace
