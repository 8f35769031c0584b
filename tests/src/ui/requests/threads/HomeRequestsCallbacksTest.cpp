// The controller tests' support first (waitFor): its kit headers must come before Qt's.
#include "src/controller/GlueTestSupport.h"

#include "model/VelmarConfig.h"
#include "ui/HomeRequests.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The socket notifier of the window's mailbox needs an event dispatcher.
QCoreApplication *application()
{
    static int argc = 1;
    static char name[] = "home_requests_threads_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return app;
}

// Stands in for the HTTP transport: each answer's callback runs on a thread of its own, as the
// transport runs it on the controller thread, while the GUI thread goes on.
class ThreadedPoster
{
public:
    struct Request {
        QString path;
        QUrlQuery form;
        funHttpSuccessCallback success;
        funHttpErrorCallback error;
    };

    ~ThreadedPoster() { join(); }

    HomeRequests::Poster poster()
    {
        return [this](const QString &path, const QUrlQuery &form, funHttpSuccessCallback success,
                      funHttpErrorCallback error) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back({path, form, std::move(success), std::move(error)});
        };
    }

    // Answers every request so far, each on a new thread, all at once.
    void answerAll()
    {
        std::vector<Request> requests;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            requests.swap(m_requests);
        }
        for (Request &request : requests)
            m_threads.emplace_back([request] {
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
                    request.error("Connection refused");
                } else {
                    QJsonArray records;
                    for (const char *sender : {"alice", "bob"})
                        records.append(QJsonObject{
                            {"sender", sender}, {"time", "10:00"}, {"content", "你好 \"<b>"}});
                    request.success({{"data", QJsonObject{{"records", records}}}});
                }
            });
    }

    void join()
    {
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<Request> m_requests; // guarded by m_mutex
    std::vector<std::thread> m_threads;
};

class HomeRequestsCallbacksTest : public testing::Test
{
protected:
    void SetUp() override
    {
        application();
        ASSERT_TRUE(m_dir.isValid());
        m_config.reset(new VelmarConfig(m_dir.path() + "/"));
        m_config->loadConfig();
    }

    std::unique_ptr<HomeRequests> make()
    {
        return std::make_unique<HomeRequests>(m_config.get(), m_poster.poster(), nullptr);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<VelmarConfig> m_config;
    ThreadedPoster m_poster;
};

// Many answers at once from many threads: each is applied and signalled on the GUI thread.
TEST_F(HomeRequestsCallbacksTest, AnswersFromManyThreadsReachTheGuiThreadAsCopies)
{
    auto requests = make();
    QThread *gui = QThread::currentThread();
    int applied = 0, records = 0, finished = 0;
    bool offGui = false;
    QObject::connect(requests.get(), &HomeRequests::sigPreferencesApplied, [&](int count) {
        offGui |= QThread::currentThread() != gui;
        applied += count;
    });
    QObject::connect(requests.get(), &HomeRequests::sigChatLog,
                     [&](const QString &, const QString &, const QString &content) {
                         offGui |= QThread::currentThread() != gui;
                         records += content == "你好 \"<b>";
                     });
    QObject::connect(requests.get(), &HomeRequests::sigChatLogFinished, [&] { ++finished; });
    const int rounds = 6;
    for (int i = 0; i < rounds; ++i) {
        requests->requestPreferences();
        requests->requestChatLog(QString("meeting-%1").arg(i));
        requests->requestChatLog("broken");
    }
    m_poster.answerAll();
    ASSERT_TRUE(waitFor([&] { return applied == rounds * 3 && finished == rounds; }));
    m_poster.join();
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
        if (i % 2)
            m_poster.answerAll(); // racing the destructor
    }
    m_poster.answerAll();
    m_poster.join();
    QCoreApplication::processEvents();
    VelmarConfig untouched(m_dir.path() + "/");
    untouched.loadConfig();
    EXPECT_EQ(m_config->getFontFamily(), untouched.getFontFamily());
    EXPECT_EQ(m_config->isEnterSend(), untouched.isEnterSend());
}

} // namespace
