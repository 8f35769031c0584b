/*
 * Drives XmppSession through failing and succeeding logins and counts what it reports to its
 * listener. The session is made, used and deleted on a signalling thread, while the test thread
 * polls the counters with waitFor and drains that thread before it checks that nothing more has
 * come. One test moves a fake clock across the login deadline against a server that falls silent;
 * the other has a forced offline followed by a login through a relay that is then cut. The
 * counters run on through a whole test, so expected values are totals.
 */
#include "GlueTestSupport.h"
#include "FreezableRelay.h"
#include "SilentServer.h"
#include "kit/base/fakeclock.h"

#include "controller/XmppSession.h"
#include "TestbedEnv.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// What the session told its listener (on the signalling thread).
class Reports : public XmppSessionListener
{
public:
    void onLoggedIn() override { ++loggedIn; }
    void onForcedOffline() override { ++forced; }
    void onSessionClosed(bool forcedClose) override
    {
        ++(forcedClose ? closedForced : closed);
    }
    void onBreakdown() override { ++breakdowns; }
    void onRelayInfo(const std::string &, const std::vector<std::string> &,
                     const std::vector<std::string> &) override
    {
    }

    // Atomic because the signalling thread counts while the test thread polls.
    std::atomic<int> loggedIn{0};
    std::atomic<int> forced{0};
    std::atomic<int> closed{0};       // onSessionClosed(false)
    std::atomic<int> closedForced{0}; // onSessionClosed(true)
    std::atomic<int> breakdowns{0};
};

// An XmppSession on a signalling thread of its own, as the controller runs it.
class XmppSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stands before Start(), so if it ends SetUp early there is no thread or session to undo.
        REQUIRE_TESTBED(m_env);
        m_signalling.Start();
        m_signalling.Invoke<void>([this] {
            m_session = new XmppSession(&m_signalling, &m_reports, 60000, 60000, 4);
        });
    }

    void TearDown() override
    {
        // TearDown also runs after a SetUp that was skipped, when the thread was never started.
        if (m_signalling.IsRunning()) {
            // The session is deleted on the thread it lives on, and Invoke waits for that, so this
            // has to come before Stop().
            m_signalling.Invoke<void>([this] { delete m_session; });
            m_signalling.Stop();
        }
    }

    XmppLoginData loginData(const QString &user, int port = 0) const
    {
        XmppLoginData data;
        data.user = user.toStdString();
        data.password = m_env.account(user).xmppPassword.toStdString();
        data.domain = m_env.value("TESTBED_DOMAIN").toStdString();
        data.resource = "prc";
        data.server = address();
        // Port 0 picks the testbed's own server; another port leads the login to a SilentServer or
        // a relay at the same address.
        data.port = port ? port : m_env.value("TESTBED_XMPP_PORT").toInt();
        data.extraCaFile = m_env.value("TESTBED_CA").toStdString();
        return data;
    }

    void login(const XmppLoginData &data)
    {
        // Invoke returns once login() has returned, not once the login has succeeded, so callers
        // wait on the counters afterwards.
        m_signalling.Invoke<void>([this, data] { m_session->login(data); });
    }

    std::string address() const { return m_env.value("TESTBED_ADDRESS").toStdString(); }
    std::string certFile(const char *name) const
    {
        return (m_env.value("TESTBED_DIR") + "/certs/" + name).toStdString();
    }

    TestbedEnv m_env;
    Reports m_reports;
    rtc::Thread m_signalling;
    XmppSession *m_session = nullptr; // on m_signalling
};

// A server that accepts and then says nothing, or says nothing once TLS is up: the login
// fails once at its deadline on the kit's clock, the socket closes, nothing of the password
// has left, and the next login starts clean.
TEST_F(XmppSessionTest, ASilentServerFailsTheLoginOnceAtItsDeadline)
{
    rtc::ScopedFakeClock clock(1000000);
    // Read from a default XmppLoginData; loginData() leaves that field alone, so the session works
    // with the same deadline.
    const int deadline = XmppLoginData().loginTimeoutMs;
    auto advance = [&](int ms) {
        clock.AdvanceTimeMillis(ms);
        drain(&m_signalling);
    };
    struct Case {
        const char *what;
        SilentServer::Mode mode;
    } cases[] = {
        {"silent after accepting", SilentServer::SilentAfterAccept},
        {"silent after TLS", SilentServer::SilentAfterTls},
    };
    // Both cases use the same session and counters: 0 is expected before the first deadline, 1
    // after it and through the second wait, 2 at the end.
    int failures = 0;
    for (const Case &c : cases) {
        SilentServer server(address(), c.mode, certFile("server.crt"), certFile("server.key"));
        login(loginData("user05", server.port()));
        // The clock may move only after the client has reached the stage the case names; otherwise
        // the deadline would strike at an earlier one.
        if (c.mode == SilentServer::SilentAfterAccept) {
            ASSERT_TRUE(waitFor([&] { return server.accepted(); })) << c.what;
        } else {
            // The client has opened its stream inside TLS and waits for the server's.
            ASSERT_TRUE(waitFor([&] {
                return server.secret().find("<stream:stream") != std::string::npos;
            })) << c.what;
        }
        // One millisecond short of the deadline nothing may be reported and the socket must still
        // be open; the next millisecond tips it.
        advance(deadline - 1);
        EXPECT_EQ(m_reports.breakdowns, failures) << c.what;
        EXPECT_EQ(m_reports.closed, failures) << c.what;
        EXPECT_FALSE(server.clientClosed()) << c.what;

        advance(1);
        ++failures;
        ASSERT_TRUE(waitFor([&] { return m_reports.breakdowns == failures; })) << c.what;
        EXPECT_TRUE(waitFor([&] { return server.clientClosed(); })) << c.what;
        // Three more full deadlines would bring out a second report from a timer left running.
        for (int i = 0; i < 3; ++i)
            advance(deadline);
        EXPECT_EQ(m_reports.breakdowns, failures) << c.what;
        EXPECT_EQ(m_reports.closed, failures) << c.what;
        EXPECT_EQ(m_reports.loggedIn, 0) << c.what;
        // The <auth element is where SASL login data would travel, so it must be missing from both
        // the clear and the encrypted part.
        EXPECT_EQ(server.clear().find("<auth"), std::string::npos) << c.what;
        EXPECT_EQ(server.secret().find("<auth"), std::string::npos) << c.what;
        EXPECT_EQ(server.tlsUp(), c.mode == SilentServer::SilentAfterTls) << c.what;
    }

    // The same session now logs in at the testbed's server, and the totals of the two failures
    // must not grow.
    login(loginData("user05"));
    ASSERT_TRUE(waitFor([&] { return m_reports.loggedIn == 1; }));
    drain(&m_signalling);
    EXPECT_EQ(m_reports.breakdowns, failures);
    EXPECT_EQ(m_reports.closed, failures);
}

// A forced offline belongs to the login that got it: after a new login, a lost stream is a
// breakdown again.
TEST_F(XmppSessionTest, AfterAForcedOfflineANewLoginsLostStreamIsOneBreakdown)
{
    login(loginData("user06"));
    ASSERT_TRUE(waitFor([&] { return m_reports.loggedIn == 1; }));

    // The same account logs in elsewhere.
    const XmppLoginData data = loginData("user06");
    buzz::XmppClientSettings settings;
    settings.set_user(data.user);
    settings.set_pass(data.password);
    settings.set_resource("other");
    settings.set_host(data.domain);
    settings.set_server(data.server, data.port);
    rtc::TlsConfig tls;
    tls.extra_ca_file = data.extraCaFile;
    {
        // The same user with another resource pushes the first session out. The braces end this
        // session before the next login, so it can't disturb that one.
        OtherSession other(settings, tls);
        ASSERT_TRUE(waitFor([&] { return m_reports.closedForced == 1; }));
    }
    EXPECT_EQ(m_reports.forced, 1);
    EXPECT_EQ(m_reports.breakdowns, 0);

    // The relay sits between the client and the testbed's server, so that cutting it loses a
    // stream that was already logged in.
    FreezableRelay relay(address(), data.port);
    login(loginData("user06", relay.port()));
    // The count includes the first login, so 2 means that the one through the relay is up.
    ASSERT_TRUE(waitFor([&] { return m_reports.loggedIn == 2; }));
    relay.cut();
    ASSERT_TRUE(waitFor([&] { return m_reports.breakdowns == 1; }));
    drain(&m_signalling);
    // Had the forced state outlived its login, the cut would have made closedForced 2 and left
    // closed at 0.
    EXPECT_EQ(m_reports.closed, 1);
    EXPECT_EQ(m_reports.closedForced, 1);
    EXPECT_EQ(m_reports.forced, 1);
    EXPECT_EQ(m_reports.breakdowns, 1);
}

} // namespace
