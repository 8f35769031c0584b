#ifndef TESTS_SRC_UI_THREADEDCALLBACKSTEST_H
#define TESTS_SRC_UI_THREADEDCALLBACKSTEST_H

// The controller tests' support first (waitFor): its kit headers must come before Qt's.
#include "src/controller/GlueTestSupport.h"

#include "controller/HttpTransport.h"
#include "model/VelmarConfig.h"

#include <QString>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Stands in for the HTTP transport: it keeps each request, and the test answers it later on a
// thread of its own, as the transport runs the callbacks on the controller thread while the
// GUI thread goes on.
class ThreadedTransport
{
public:
    struct Request {
        QString path;
        QUrlQuery form;
        funHttpSuccessCallback success;
        funHttpErrorCallback error;
    };
    // Calls one of the request's callbacks, on the answering thread.
    using Answer = std::function<void(const Request &)>;
    using Send = std::function<void(const QString &, const QUrlQuery &, funHttpSuccessCallback,
                                    funHttpErrorCallback)>;

    ~ThreadedTransport() { join(); }

    // What the window calls to send a request.
    Send sender()
    {
        return [this](const QString &path, const QUrlQuery &form, funHttpSuccessCallback success,
                      funHttpErrorCallback error) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back({path, form, std::move(success), std::move(error)});
        };
    }

    int count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_requests.size());
    }

    // Answers request n on a new thread.
    void answer(int n, Answer answer)
    {
        Request request;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            request = m_requests.at(size_t(n));
        }
        m_threads.emplace_back([request, answer] { answer(request); });
    }

    // Answers every request that came after the last call, each on a new thread, all at once.
    void answerAll(const Answer &answer)
    {
        int from, to;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            from = m_answeredAll;
            to = m_answeredAll = int(m_requests.size());
        }
        for (int n = from; n < to; ++n)
            this->answer(n, answer);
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
    int m_answeredAll = 0;           // guarded by m_mutex
    std::vector<std::thread> m_threads;
};

// A test of a window's request callbacks on threads of their own, with no network: the
// application (the window's mailbox needs its event dispatcher; App is QApplication for a
// window with widgets), the settings in a temporary folder, and the threaded transport.
template <class App>
class ThreadedCallbacksTest : public testing::Test
{
protected:
    void SetUp() override
    {
        application();
        ASSERT_TRUE(m_dir.isValid());
        m_config.reset(new VelmarConfig(m_dir.path() + "/"));
        m_config->loadConfig();
    }

    static App *application()
    {
        static int argc = 1;
        static char name[] = "threaded_callbacks_tests";
        static char *argv[] = {name, nullptr};
        static App *app = new App(argc, argv);
        return app;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<VelmarConfig> m_config;
    ThreadedTransport m_transport;
};

#endif
