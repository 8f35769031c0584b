/*
 * Checks that answers arriving on other threads take effect on the GUI thread, and that answers to
 * a destroyed HomeRequests leave the settings alone. Each test queues requests through a
 * HomeRequests built on the fixture's config and transport, then has answerAll run
 * answerAsTheService on them. Signals and config values show the result. Both tests join the
 * transport before a last processEvents, so that events posted by the answering threads are
 * handled before the final checks.
 */
#include "tests/src/ui/ThreadedCallbacksTest.h"

#include "ui/HomeRequests.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

namespace {

// The web service's answers: the preferences of either type, a chat history of two records, an
// error for the meeting "broken".
void answerAsTheService(const ThreadedTransport::Request &request)
{
    if (request.path == "/preference/find-current.json") {
        const bool font = request.form.queryItemValue("type") == "Font";
        QJsonArray list;
        if (font) {
            list.append(QJsonObject{{"key", "FontFamily"}, {"value", "文泉驿微米黑"}});
            list.append(QJsonObject{{"key", "FontSize"}, {"value", "14"}});
        } else {
            list.append(QJsonObject{{"key", "IsEnterSend"}, {"value", "true"}});
        }
        request.success({{"data", QJsonObject{{"preferences", list}}}});
    } else if (request.form.queryItemValue("meetingid") == "broken") {
        // The meeting id is looked at only after the preference path is ruled out, so any other
        // request gets either this error or the two records.
        request.error("Connection refused");
    } else {
        QJsonArray records;
        for (const char *sender : {"alice", "bob"})
            records.append(
                QJsonObject{{"sender", sender}, {"time", "10:00"}, {"content", "你好 \"<b>"}});
        request.success({{"data", QJsonObject{{"records", records}}}});
    }
}

class HomeRequestsCallbacksTest : public ThreadedCallbacksTest<QCoreApplication>
{
protected:
    // The returned pointer is the owner, so a test can destroy the object while its requests are
    // still unanswered.
    std::unique_ptr<HomeRequests> make()
    {
        return std::make_unique<HomeRequests>(m_config.get(), m_transport.sender(), nullptr);
    }
};

// Many answers at once from many threads: each is applied and signalled on the GUI thread.
TEST_F(HomeRequestsCallbacksTest, AnswersFromManyThreadsReachTheGuiThreadAsCopies)
{
    auto requests = make();
    QThread *gui = QThread::currentThread();
    int applied = 0, records = 0, finished = 0;
    bool offGui = false;
    // Connected without a context object, the lambda runs in whichever thread emits the signal, so
    // currentThread() tells where that was.
    QObject::connect(requests.get(), &HomeRequests::sigPreferencesApplied, [&](int count) {
        offGui |= QThread::currentThread() != gui;
        applied += count;
    });
    QObject::connect(requests.get(), &HomeRequests::sigChatLog,
                     [&](const QString &, const QString &, const QString &content) {
                         offGui |= QThread::currentThread() != gui;
                         // Only text that arrives unchanged counts: the Chinese characters, the
                         // quote and the angle bracket must all survive.
                         records += content == "你好 \"<b>";
                     });
    QObject::connect(requests.get(), &HomeRequests::sigChatLogFinished, [&] { ++finished; });
    const int rounds = 6;
    for (int i = 0; i < rounds; ++i) {
        requests->requestPreferences();
        requests->requestChatLog(QString("meeting-%1").arg(i));
        requests->requestChatLog("broken");
    }
    m_transport.answerAll(answerAsTheService);
    // Each round applies three preferences, two for the font and one for IsEnterSend, so six
    // rounds give 18.
    ASSERT_TRUE(waitFor([&] { return applied == rounds * 3 && finished == rounds; }));
    m_transport.join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(offGui);
    EXPECT_EQ(records, rounds * 2);
    EXPECT_EQ(finished, rounds); // an error ends no history
    EXPECT_EQ(m_config->getFontFamily(), QString::fromUtf8("文泉驿微米黑"));
    EXPECT_TRUE(m_config->isEnterSend());
}

// The window goes while its answers are on their way: they are dropped, nothing touches it or
// the settings.
TEST_F(HomeRequestsCallbacksTest, AnswersAfterTheWindowWentAreDropped)
{
    for (int i = 0; i < 4; ++i) {
        auto requests = make();
        requests->requestPreferences();
        requests->requestChatLog("meeting-1");
        // Rounds 1 and 3 answer just before the object is destroyed; rounds 0 and 2 leave their
        // requests pending past its end.
        if (i % 2)
            m_transport.answerAll(answerAsTheService); // racing the destructor
    }
    m_transport.answerAll(answerAsTheService);
    m_transport.join();
    QCoreApplication::processEvents();
    // A second config, read afresh from the same folder, supplies the values to compare with.
    VelmarConfig untouched(m_dir.path() + "/");
    untouched.loadConfig();
    EXPECT_EQ(m_config->getFontFamily(), untouched.getFontFamily());
    EXPECT_EQ(m_config->isEnterSend(), untouched.isEnterSend());
}

} // namespace
