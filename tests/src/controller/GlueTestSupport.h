#ifndef TESTS_SRC_CONTROLLER_GLUETESTSUPPORT_H
#define TESTS_SRC_CONTROLLER_GLUETESTSUPPORT_H

// Kit headers first: Qt's keyword macros would break them.
#include "kit/base/logging.h"
#include "kit/base/logstream.h"
#include "kit/base/sigslot.h"
#include "kit/base/thread.h"
#include "kit/base/tlssocket.h"
#include "kit/xmpp/xmppclient.h"
#include "kit/xmpp/xmppclientsettings.h"
#include "kit/xmpp/xmpppump.h"
#include "kit/xmpp/xmppsocket.h"

#include "controller/OpenRoom.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Every log line, kept for the test to read while other threads log.
class LineCollector
{
public:
    struct Lines {
        std::mutex mutex;
        std::string pending;
        std::vector<std::string> lines;
        bool sending = false; // inside a "SEND" chunk of the traffic log
        int pingsSent = 0;
    };

    // Adds a stream to the log (which owns it) that feeds the returned lines.
    static std::shared_ptr<Lines> attach()
    {
        auto lines = std::make_shared<Lines>();
        rtc::LogEntry::AddLogToStream(std::make_unique<Stream>(lines), rtc::LS_VERBOSE);
        return lines;
    }

    static int count(const std::shared_ptr<Lines> &lines, const std::string &text)
    {
        std::lock_guard<std::mutex> lock(lines->mutex);
        int n = 0;
        for (const auto &line : lines->lines)
            n += line.find(text) != std::string::npos;
        return n;
    }

    static int pingsSent(const std::shared_ptr<Lines> &lines)
    {
        std::lock_guard<std::mutex> lock(lines->mutex);
        return lines->pingsSent;
    }

private:
    class Stream : public rtc::LogStream
    {
    public:
        explicit Stream(std::shared_ptr<Lines> lines) : m_lines(std::move(lines)) {}
        size_t Write(const char *data, size_t len) override
        {
            std::lock_guard<std::mutex> lock(m_lines->mutex);
            m_lines->pending.append(data, len);
            size_t end;
            while ((end = m_lines->pending.find('\n')) != std::string::npos) {
                const std::string line = m_lines->pending.substr(0, end);
                m_lines->pending.erase(0, end + 1);
                if (line.find("SEND >>>>") != std::string::npos)
                    m_lines->sending = true;
                else if (line.find("RECV <<<<") != std::string::npos)
                    m_lines->sending = false;
                else if (m_lines->sending && line.find("<ping") != std::string::npos
                         && line.find("urn:xmpp:ping") != std::string::npos)
                    ++m_lines->pingsSent;
                m_lines->lines.push_back(line);
            }
            return len;
        }

    private:
        std::shared_ptr<Lines> m_lines;
    };
};

// The kit's warnings on standard error as plain text, so that a failed test says where a login
// stopped (the engine names its login step and its socket's state when the deadline passes). A
// controller's log set-up replaces the kit's streams: call again after making one.
inline void logKitWarningsOnStandardError()
{
    class StandardErrorLog : public rtc::LogStream
    {
    public:
        size_t Write(const char *data, size_t len) override
        {
            return fwrite(data, 1, len, stderr);
        }
        bool PlainText() const override { return true; }
    };
    rtc::LogEntry::AddLogToStream(std::make_unique<StandardErrorLog>(), rtc::LS_WARNING);
}

// Runs the GUI thread's events until |done| holds or the guard of |ms| runs out (a failure,
// never the way a test passes). Returns whether |done| held: the answer it gave, not a second
// asking (a picture seen once may change before a second look). The guard only ends a hang: a
// testbed login alone took more than 15 s in a sanitizer build on two loaded cores.
template <class Pred>
bool waitFor(Pred done, int ms = 60000)
{
    QElapsedTimer guard;
    guard.start();
    while (guard.elapsed() < ms) {
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return done();
}

// Lets the rtc thread run everything that is due now, including what the messages it runs
// post in turn (a few rounds), then the GUI thread's queued signals.
inline void drain(rtc::Thread *thread)
{
    for (int round = 0; round < 6; ++round) {
        thread->WakeUp();
        std::promise<void> ran;
        thread->PostTask([&ran] { ran.set_value(); });
        ran.get_future().wait();
    }
    QCoreApplication::processEvents();
}

// Another client's session of an account, straight on the kit with a thread of its own (the
// traffic log serves the one signalling thread of the process, so a second controller is
// not the way to log in twice).
class OtherSession : public sigslot::has_slots<>
{
public:
    OtherSession(const buzz::XmppClientSettings &settings, const rtc::TlsConfig &tls)
    {
        m_thread.Start();
        m_thread.Invoke<void>([&] {
            m_pump = new buzz::XmppPump(&m_thread);
            m_pump->client()->SignalStateChange.connect(this, &OtherSession::OnStateChange);
            m_pump->DoLogin(settings, new buzz::XmppSocket(tls));
        });
    }
    ~OtherSession() override
    {
        m_thread.Invoke<void>([this] { delete m_pump; });
        m_thread.Stop();
    }
    bool loggedIn() const { return m_open; }

private:
    void OnStateChange(buzz::XmppEngine::State state)
    {
        if (state == buzz::XmppEngine::STATE_OPEN)
            m_open = true;
    }

    rtc::Thread m_thread;
    buzz::XmppPump *m_pump = nullptr; // on m_thread
    std::atomic<bool> m_open{false};
};

// A room that records what the controller did with it.
struct FakeRoomLog {
    std::atomic<int> closeHandlerRuns{0};
    std::atomic<bool> closeHandlerOffSignalling{false};
    int created = 0;
    int deleted = 0;
    int engineClosed = 0;
    bool offGuiThread = false;
    std::string turnUser;
    std::string turnPassword;
    QString entered;
    void *mainWindow = nullptr;
    cricket::RelayInfo relayInfo; // given to the last room built
};

class FakeRoom : public OpenRoom
{
public:
    FakeRoom(std::shared_ptr<FakeRoomLog> log, buzz::XmppClient *client, rtc::Thread *signalling)
        : m_log(std::move(log)), m_client(client), m_signalling(signalling)
    {
        check();
    }
    ~FakeRoom() override
    {
        check();
        ++m_log->deleted;
    }
    void setTurnCredentials(const std::string &user, const std::string &password) override
    {
        check();
        m_log->turnUser = user;
        m_log->turnPassword = password;
    }
    void enterRoom(const QString &roomId) override
    {
        check();
        m_log->entered = roomId;
    }
    // Touches the client, as a chat module leaving its engine would: under AddressSanitizer
    // a client that is already gone fails the test.
    std::function<void()> sessionCloseHandler() override
    {
        check();
        auto log = m_log;
        buzz::XmppClient *client = m_client;
        rtc::Thread *signalling = m_signalling;
        return [log, client, signalling] {
            if (!signalling->IsCurrent())
                log->closeHandlerOffSignalling = true;
            client->GetState();
            ++log->closeHandlerRuns;
        };
    }
    void engineClosed() override
    {
        check();
        ++m_log->engineClosed;
    }

    static RoomFactory factory(std::shared_ptr<FakeRoomLog> log)
    {
        return [log](void *mainWindow, const QString &, buzz::XmppClient *client,
                     rtc::Thread *signalling,
                     const cricket::RelayInfo &relayInfo) -> std::unique_ptr<OpenRoom> {
            if (!client || !signalling)
                return nullptr;
            ++log->created;
            log->mainWindow = mainWindow;
            log->relayInfo = relayInfo;
            return std::make_unique<FakeRoom>(log, client, signalling);
        };
    }

private:
    void check()
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            m_log->offGuiThread = true;
    }
    std::shared_ptr<FakeRoomLog> m_log;
    buzz::XmppClient *const m_client;
    rtc::Thread *const m_signalling;
};

#endif
