// Kit headers first (through the controller's test support): Qt's keyword macros would
// break them.
#include "src/controller/GlueTestSupport.h"

#include "controller/HttpTransport.h"
#include "model/VelmarConfig.h"
#include "src/controller/TestbedEnv.h"
#include "ui/HomeRequests.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The home window's requests without its web view: the transport on a controller thread of
// its own, the pictures through the transport's network manager, the page's part played by
// the test (an empty picture is asked for again at once). Their callbacks cross threads.
class HomeRequestsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_TESTBED(m_env);
        ASSERT_TRUE(m_dir.isValid());
        m_config.reset(new VelmarConfig(m_dir.path() + "/"));
        m_config->loadConfig();
        m_thread.start();
        m_transport.reset(new HttpTransport(m_env.value("TESTBED_HTTPS_BASE")));
        ASSERT_TRUE(m_transport->setExtraCaFile(m_env.value("TESTBED_CA")));
        m_transport->moveToThread(&m_thread);
        m_requests.reset(makeRequests());
    }

    void TearDown() override
    {
        m_requests.reset();
        m_thread.quit();
        m_thread.wait();
        if (m_transport)
            m_transport->shutdown();
        m_transport.reset();
    }

    HomeRequests *makeRequests()
    {
        HttpTransport *transport = m_transport.get();
        return new HomeRequests(
            m_config.get(),
            [transport](const QString &path, const QUrlQuery &form, funHttpSuccessCallback success,
                        funHttpErrorCallback error) {
                transport->httpRequest(path, form, success, error);
            },
            m_transport->networkManager());
    }

    PageMessages::MemberPicture picture(const QString &user, const QString &file)
    {
        return {user, m_env.value("TESTBED_HTTPS_BASE") + "/files/" + file, "nick " + user};
    }

    TestbedEnv m_env;
    QTemporaryDir m_dir;
    std::unique_ptr<VelmarConfig> m_config;
    QThread m_thread;
    std::unique_ptr<HttpTransport> m_transport;
    std::unique_ptr<HomeRequests> m_requests;
};

TEST_F(HomeRequestsTest, PreferencesAndHistoryReachTheGuiThreadAsCopies)
{
    QThread *gui = QThread::currentThread();
    bool offGui = false;
    QObject::connect(m_requests.get(), &HomeRequests::sigPreferencesApplied,
                     [&] { offGui |= QThread::currentThread() != gui; });
    QSignalSpy applied(m_requests.get(), &HomeRequests::sigPreferencesApplied);
    QSignalSpy log(m_requests.get(), &HomeRequests::sigChatLog);
    QSignalSpy finished(m_requests.get(), &HomeRequests::sigChatLogFinished);
    m_requests->requestPreferences();
    m_requests->requestChatLog("meeting-1");
    m_requests->requestChatLog("empty");
    ASSERT_TRUE(waitFor([&] { return applied.count() == 2 && finished.count() == 2; }));
    EXPECT_FALSE(offGui);
    EXPECT_EQ(applied[0].at(0).toInt() + applied[1].at(0).toInt(), 7);
    EXPECT_EQ(m_config->getFontFamily(), QString::fromUtf8("文泉驿微米黑"));
    EXPECT_TRUE(m_config->isEnterSend());
    ASSERT_EQ(log.count(), 3);
    EXPECT_EQ(log[1].at(0).toString(), "bob");
}

TEST_F(HomeRequestsTest, PicturesGoodErrorAndEmptyWithRetriesWhileOthersRun)
{
    QSignalSpy pictures(m_requests.get(), &HomeRequests::sigPicture);
    QSignalSpy failed(m_requests.get(), &HomeRequests::sigPictureFailed);
    QSignalSpy again(m_requests.get(), &HomeRequests::sigAskPageAgain);
    // The page answers a new request at once.
    const auto empty = picture("picture-empty", "empty.png");
    QObject::connect(m_requests.get(), &HomeRequests::sigAskPageAgain,
                     [&](const QString &) { m_requests->requestPicture(empty); });

    for (int round = 0; round < 3; ++round) {
        // Preference answers on the controller thread while the pictures come in.
        m_requests->requestPreferences();
        for (const char *user : {"alice", "bob", "carol"})
            ASSERT_TRUE(m_requests->requestPicture(picture(user, QString("avatar-%1.png").arg(user))));
        ASSERT_TRUE(m_requests->requestPicture(picture("picture-missing", "missing.png")));
        ASSERT_TRUE(m_requests->requestPicture(empty));
    }
    // Each URL was asked for three times before any answer: the first reply per URL counts.
    ASSERT_TRUE(waitFor([&] {
        return m_requests->picturesInFlight() == 0 && again.count() == HomeRequests::MaxPictureRetries;
    }));
    // Let the replies of the replaced requests arrive too (each reply is let go when it
    // finishes): they must change nothing.
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return m_transport->networkManager()->findChildren<QNetworkReply *>().isEmpty();
    }));
    EXPECT_EQ(failed.count(), 1);
    int good = 0, emptyAnswers = 0;
    for (const auto &call : pictures) {
        const QImage image = call.at(1).value<QImage>();
        if (call.at(0).toString() == "picture-empty") {
            EXPECT_TRUE(image.isNull());
            ++emptyAnswers;
        } else {
            EXPECT_EQ(image.size(), QSize(16, 16));
            ++good;
        }
    }
    EXPECT_EQ(good, 3);
    EXPECT_EQ(emptyAnswers, 1 + HomeRequests::MaxPictureRetries);
    EXPECT_EQ(again.count(), HomeRequests::MaxPictureRetries);
    EXPECT_FALSE(m_requests->requestPicture({"x", "file:///etc/passwd", "x"}));
    EXPECT_FALSE(m_requests->requestPicture({"x", "ftp://example.test/a.png", "x"}));
}

TEST_F(HomeRequestsTest, AnswersAfterTheWindowHasGoneChangeNothing)
{
    for (int i = 0; i < 5; ++i) {
        std::unique_ptr<HomeRequests> requests(makeRequests());
        requests->requestPreferences();
        requests->requestChatLog("meeting-2");
        requests->requestPicture(picture("alice", "avatar-alice.png"));
    }
    // All answers in: each finds its window gone.
    ASSERT_TRUE(waitFor([&] { return m_transport->pendingCount() == 0; }));
    QMetaObject::invokeMethod(m_transport.get(), [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
    VelmarConfig untouched(m_dir.path() + "/");
    untouched.loadConfig();
    EXPECT_EQ(m_config->getFontFamily(), untouched.getFontFamily());
    EXPECT_EQ(m_config->isEnterSend(), untouched.isEnterSend());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
