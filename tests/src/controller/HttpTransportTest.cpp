#include "controller/HttpTransport.h"
#include "controller/velmarQNetworkAccessManager.h"
#include "TestbedEnv.h"
#include "platform/TcpSockets.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// What the callbacks of one request saw.
struct Outcome {
    QMutex mutex;
    QList<QJsonObject> successes;
    QStringList errors;
    bool offThread = false; // a callback ran outside the controller thread
};

class HttpTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_TESTBED(m_env);
        m_thread.start();
        m_transport = makeTransport(m_env.value("TESTBED_HTTPS_BASE"));
    }

    void TearDown() override
    {
        m_thread.quit();
        m_thread.wait();
        if (m_transport)
            m_transport->shutdown();
        m_transport.reset();
    }

    std::unique_ptr<HttpTransport> makeTransport(const QString &base)
    {
        auto transport = std::make_unique<HttpTransport>(base);
        EXPECT_TRUE(transport->setExtraCaFile(m_env.value("TESTBED_CA")));
        transport->moveToThread(&m_thread);
        return transport;
    }

    std::shared_ptr<Outcome> request(HttpTransport &transport, const QString &path,
                                     const QUrlQuery &form = QUrlQuery())
    {
        auto outcome = std::make_shared<Outcome>();
        QThread *controller = &m_thread;
        transport.httpRequest(
            path, form,
            [outcome, controller](const QJsonObject &result) {
                QMutexLocker lock(&outcome->mutex);
                outcome->successes << result;
                outcome->offThread |= QThread::currentThread() != controller;
            },
            [outcome, controller](const QString &error) {
                QMutexLocker lock(&outcome->mutex);
                outcome->errors << error;
                outcome->offThread |= QThread::currentThread() != controller;
            });
        settle(transport);
        return outcome;
    }

    // Runs the GUI thread until no request of |transport| is in flight, none waits to be
    // followed and the controller thread has finished every reply.
    void settle(HttpTransport &transport)
    {
        QElapsedTimer guard;
        guard.start();
        for (;;) {
            while (transport.pendingCount() > 0 && guard.elapsed() < 20000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            ASSERT_EQ(transport.pendingCount(), 0) << "a request never finished";
            QMetaObject::invokeMethod(&transport, [] {}, Qt::BlockingQueuedConnection);
            QCoreApplication::processEvents();
            if (transport.pendingCount() == 0)
                return;
        }
    }

    // Runs the GUI thread until the reply has finished.
    static bool waitFinished(QNetworkReply *reply)
    {
        QElapsedTimer guard;
        guard.start();
        while (!reply->isFinished() && guard.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return reply->isFinished();
    }

    int hits(const QString &token)
    {
        auto outcome = request(*m_transport, "/test/hits?token=" + token);
        if (outcome->successes.size() != 1)
            return -1;
        return outcome->successes.first().value("hits").toInt();
    }

    TestbedEnv m_env;
    QThread m_thread;
    std::unique_ptr<HttpTransport> m_transport;
};

struct Case {
    const char *name;
    const char *baseKey;
    QString path;
    int successes;            // success callbacks expected
    QJsonObject lastSuccess;  // members of the last success's "result" (when any)
    bool error;               // whether the error callback runs (once)
    QString errorText;        // its exact text, when it matters
    int requests;             // requests the service saw (0: not counted)
};

QJsonObject object(std::initializer_list<QPair<QString, QJsonValue>> members)
{
    return QJsonObject(members);
}

TEST_F(HttpTransportTest, AnswersReachTheRightCallbackOnTheControllerThread)
{
    const QString loop = QString("Too many redirects");
    const QJsonObject done = object({{"redirected", "done"}});
    const int bound = HttpTransport::MaxRedirects;
    const Case cases[] = {
        {"result object", "TESTBED_HTTPS_BASE", "/test/result-object", 1,
         object({{"retCode", "000000"}, {"text", QString::fromUtf8("结果 ok")}, {"number", 7}}),
         false, {}, 0},
        {"empty result object", "TESTBED_HTTPS_BASE", "/test/result-empty-object", 1, QJsonObject(),
         false, {}, 0},
        {"result array", "TESTBED_HTTPS_BASE", "/test/result-array", 0, {}, false, {}, 0},
        {"result text", "TESTBED_HTTPS_BASE", "/test/result-text", 0, {}, false, {}, 0},
        {"result absent", "TESTBED_HTTPS_BASE", "/test/result-absent", 0, {}, false, {}, 0},
        {"not JSON", "TESTBED_HTTPS_BASE", "/test/not-json", 0, {}, false, {}, 0},
        {"top-level array", "TESTBED_HTTPS_BASE", "/test/top-level-array", 0, {}, false, {}, 0},
        {"a name repeated", "TESTBED_HTTPS_BASE", "/test/repeated-name", 0, {}, false, {}, 0},
        {"404", "TESTBED_HTTPS_BASE", "/test/status/404", 0, {}, true, {}, 0},
        {"500", "TESTBED_HTTPS_BASE", "/test/status/500", 0, {}, true, {}, 0},
        {"untrusted certificate", "TESTBED_HTTPS_UNTRUSTED_BASE", "/test/result-object", 0, {},
         true, {}, 0},
        {"certificate of another host", "TESTBED_HTTPS_WRONGHOST_BASE", "/test/result-object", 0,
         {}, true, {}, 0},
        {"plain http", "TESTBED_HTTP_BASE", "/test/result-empty-object", 1, QJsonObject(), false,
         {}, 0},
        {"302 with a relative Location", "TESTBED_HTTPS_BASE", "/test/redirect/3", 1, done, false,
         {}, 4},
        {"302 with an absolute path", "TESTBED_HTTPS_BASE", "/test/redirect-abs/2", 1, done, false,
         {}, 3},
        {"302 with a full URL", "TESTBED_HTTPS_BASE", "/test/redirect-url/2", 1, done, false, {},
         3},
        {"302 whose bodies carry results", "TESTBED_HTTPS_BASE", "/test/redirect-body/2", 3, done,
         false, {}, 3},
        {"302 chain at the bound", "TESTBED_HTTPS_BASE",
         QString("/test/redirect/%1").arg(bound), 1, done, false, {}, bound + 1},
        {"302 chain past the bound", "TESTBED_HTTPS_BASE",
         QString("/test/redirect/%1").arg(bound + 1), 0, {}, true, loop, bound + 1},
        {"302 to itself without end", "TESTBED_HTTPS_BASE", "/test/redirect-loop", 0, {}, true,
         loop, bound + 1},
    };

    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString token = QString("table-%1-%2").arg(QCoreApplication::applicationPid()).arg(++n);
        auto transport = makeTransport(m_env.value(c.baseKey));
        auto outcome = request(*transport, c.path + "?token=" + token);
        QMutexLocker lock(&outcome->mutex);
        EXPECT_FALSE(outcome->offThread);
        EXPECT_EQ(outcome->successes.size(), c.successes);
        if (c.successes > 0 && !outcome->successes.isEmpty()) {
            const QJsonObject last = outcome->successes.last();
            if (c.lastSuccess.isEmpty()) {
                EXPECT_TRUE(last.isEmpty());
            }
            for (auto it = c.lastSuccess.begin(); it != c.lastSuccess.end(); ++it)
                EXPECT_EQ(last.value(it.key()), it.value()) << it.key().toStdString();
        }
        EXPECT_EQ(outcome->errors.size(), c.error ? 1 : 0) << outcome->errors.join("; ").toStdString();
        if (c.error && !outcome->errors.isEmpty()) {
            EXPECT_FALSE(outcome->errors.first().isEmpty());
            if (!c.errorText.isEmpty()) {
                EXPECT_EQ(outcome->errors.first(), c.errorText);
            }
        }
        lock.unlock();
        if (c.requests > 0) {
            EXPECT_EQ(hits(token), c.requests);
        }
        QMetaObject::invokeMethod(transport.get(), [] {}, Qt::BlockingQueuedConnection);
        transport->shutdown();
    }
}

TEST_F(HttpTransportTest, FormFieldsArriveIntactWithTheFixedHeaders)
{
    const QList<QPair<QString, QString>> fields = {
        {"blank", "a b"},
        {"amp", "x&y"},
        {"eq", "k=v"},
        {"plus", "1+1 = 2"},
        {"han", QString::fromUtf8("会议 ü€")},
        {"percent", "100%"},
        {QString::fromUtf8("名 字+&="), "key"},
        {"empty", ""},
    };
    QUrlQuery form;
    form.setQueryItems(fields);

    auto outcome = request(*m_transport, "/test/echo", form);
    QMutexLocker lock(&outcome->mutex);
    ASSERT_EQ(outcome->successes.size(), 1) << outcome->errors.join("; ").toStdString();
    const QJsonObject echo = outcome->successes.first();
    EXPECT_EQ(echo.value("method").toString(), "POST");
    EXPECT_EQ(echo.value("contentType").toString(), "application/x-www-form-urlencoded");
    EXPECT_EQ(echo.value("userAgent").toString(), QString(velmarQNetworkAccessManager::UserAgent));

    const QJsonArray received = echo.value("form").toArray();
    ASSERT_EQ(received.size(), fields.size()) << echo.value("raw").toString().toStdString();
    for (int i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(fields[i].first.toStdString());
        EXPECT_EQ(received[i].toArray()[0].toString(), fields[i].first);
        EXPECT_EQ(received[i].toArray()[1].toString(), fields[i].second);
    }
}

// Qt sends a form post's head and body in two writes and leaves Nagle's algorithm on; the
// manager turns it off on its connections to the service, or each post's body would wait for
// the service's delayed acknowledgement of the head.
TEST_F(HttpTransportTest, ConnectionsToTheServiceSendWithoutNagle)
{
    const int port = QUrl(m_env.value("TESTBED_HTTPS_BASE")).port();
    ASSERT_GT(port, 0);
    QUrlQuery form;
    form.addQueryItem("field", "value");
    auto outcome = request(*m_transport, "/test/echo", form);
    ASSERT_EQ(outcome->successes.size(), 1);

    // The kept-alive connection that carried it.
    const std::vector<int> connections = TcpSockets::towardsPort(port);
    ASSERT_FALSE(connections.empty());
    for (int fd : connections)
        EXPECT_TRUE(TcpSockets::noDelay(fd));
}

// A server that answers every request with a 302 to |location|; it runs on the GUI thread.
class RedirectingServer
{
public:
    explicit RedirectingServer(const QByteArray &location)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, location] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, location] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 302 Found\r\nLocation: " + location
                                  + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return QString("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

TEST_F(HttpTransportTest, RedirectsAreFollowedOnlyToHttpAndHttps)
{
    const QByteArray refused[] = {"file:///etc/hostname", "ftp://127.0.0.1/x", "data:,{}"};
    for (const QByteArray &location : refused) {
        SCOPED_TRACE(location.constData());
        RedirectingServer server(location);
        auto transport = makeTransport(server.base());
        auto outcome = request(*transport, "/anything");
        QMutexLocker lock(&outcome->mutex);
        EXPECT_EQ(outcome->successes.size(), 0);
        EXPECT_EQ(outcome->errors, QStringList{"Redirect to an unusable address"});
        lock.unlock();
        QMetaObject::invokeMethod(transport.get(), [] {}, Qt::BlockingQueuedConnection);
        transport->shutdown();
    }
}

TEST_F(HttpTransportTest, ARequestCutOffByShutdownRunsNoCallback)
{
    auto called = std::make_shared<QAtomicInt>(0);
    m_transport->httpRequest(
        "/test/result-object", QUrlQuery(), [called](const QJsonObject &) { called->ref(); },
        [called](const QString &) { called->ref(); });
    EXPECT_EQ(m_transport->pendingCount(), 1);

    // The controller's own order: its thread ends first, then the callbacks go.
    m_thread.quit();
    m_thread.wait();
    m_transport->shutdown();
    EXPECT_EQ(m_transport->pendingCount(), 0);
    // Let the manager go and the aborted reply finish; nothing may run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    m_transport->httpRequest("/test/result-object", QUrlQuery(), nullptr, nullptr);
    EXPECT_EQ(m_transport->pendingCount(), 0);
    EXPECT_EQ(called->loadAcquire(), 0);
}

// The manager also carries the pages' requests. A page's reply that finishes and is freed
// at once may leave its address to the transport's next request; the transport must not
// take that foreign reply's finish for the new request's. The controller thread is held
// while it happens, as a busy callback would hold it.
TEST_F(HttpTransportTest, RepliesOfOthersOnTheSharedManagerNeverEndARequest)
{
    velmarQNetworkAccessManager *manager = m_transport->networkManager();
    ASSERT_NE(manager, nullptr);
    const QString base = m_env.value("TESTBED_HTTPS_BASE");
    const int Stalled = 4;
    int reused = 0;
    for (int round = 0; round < 16; ++round) {
        QSemaphore hold, held;
        QMetaObject::invokeMethod(m_transport.get(), [&] {
            held.release();
            hold.acquire();
        });
        held.acquire();

        // A page's request: finished, then freed on the spot.
        QNetworkReply *foreign = manager->get(QNetworkRequest(QUrl(base + "/test/result-object")));
        ASSERT_TRUE(waitFinished(foreign));
        const void *freed = foreign;
        delete foreign;

        // The transport's requests, which the service never answers; the first allocations
        // after the free are the likeliest to take its address.
        auto called = std::make_shared<QAtomicInt>(0);
        for (int i = 0; i < Stalled; ++i)
            m_transport->httpRequest(
                "/test/stall?bytes=0", QUrlQuery(),
                [called](const QJsonObject &) { called->ref(); },
                [called](const QString &) { called->ref(); });
        const auto mine = manager->findChildren<QNetworkReply *>();
        reused += std::count(mine.begin(), mine.end(), freed);

        hold.release();
        QMetaObject::invokeMethod(m_transport.get(), [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
        EXPECT_EQ(m_transport->pendingCount(), Stalled) << "round " << round;
        EXPECT_EQ(called->loadAcquire(), 0) << "round " << round;

        // Cut it off; the next round starts with a transport of its own.
        m_thread.quit();
        m_thread.wait();
        m_transport->shutdown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        m_thread.start();
        m_transport = makeTransport(base);
        manager = m_transport->networkManager();
    }
    // Without address reuse (AddressSanitizer keeps freed memory aside) the case is weaker;
    // with the allocator's reuse a transport that heard the manager failed most runs.
    RecordProperty("address_reused", reused);
}

} // namespace
