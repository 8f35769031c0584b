// Login time and stanza round trip of the kit's XMPP client beside an independent client
// (Debian's python3-slixmpp), both against the testbed's Prosody, in one run:
//
//   testbed/testbed.sh start /tmp/tb
//   VELMAR_TESTBED=/tmp/tb build/bin/xmpp_bench
//
// A login is timed from the start of the connection to the logged-in state (STARTTLS with
// certificate checks, SASL PLAIN, resource bind); a round trip is an XEP-0199 ping to the
// server and its answer, sent from a thread other than the signalling thread as the GUI
// does. slixmpp's numbers come from bench/slixmpp_bench.py, run once, and are reported as
// the manual times of its benchmarks.

// Kit headers first: Qt's keyword macros would break them.
#include "kit/base/sigslot.h"
#include "kit/base/thread.h"
#include "kit/base/tlssocket.h"
#include "kit/xmpp/constants.h"
#include "kit/xmpp/xmlelement.h"
#include "kit/xmpp/xmppclient.h"
#include "kit/xmpp/xmppclientsettings.h"
#include "kit/xmpp/xmpppump.h"
#include "kit/xmpp/xmppsocket.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QString>

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

// Both counts do double duty: they fix the iterations of the kit's benchmarks and are passed to
// the Python script as arguments. reportSlixmpp refuses a series whose length differs from its
// benchmark's iterations, so the two sides must keep sharing these constants.
const int kLogins = 20;
const int kRoundTrips = 200;
// The kit's account must appear in the testbed's accounts file: for a user that is not listed
// there, Testbed::settings hands over an empty password and the login cannot be expected to work.
const char kKitUser[] = "user17";
const char kSlixmppUser[] = "user16";
const auto kTimeout = std::chrono::seconds(10);

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The running testbed named by $VELMAR_TESTBED.
struct Testbed {
    QMap<QString, QString> env;
    QMap<QString, QString> xmppPasswords;

    // Reads two files in a fixed order: testbed.env fills env, and only then is the path of the
    // accounts file known. Returns false when the variable is unset or either file cannot be
    // opened; the contents themselves are not checked, so a missing key shows up later as an empty
    // string or port 0.
    bool load()
    {
        const QString dir = qEnvironmentVariable("VELMAR_TESTBED");
        QFile file(dir + "/testbed.env");
        if (dir.isEmpty() || !file.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            const int eq = line.indexOf('=');
            // Needs at least one character before the first "=", which drops blank lines as well
            // as comments. The split is at the first "=" and single quotes are removed wherever
            // they stand: NAME='a=b' is stored as NAME with the value a=b.
            if (eq > 0 && !line.startsWith('#'))
                env.insert(line.left(eq), line.mid(eq + 1).remove('\''));
        }
        QFile accounts(env.value("TESTBED_ACCOUNTS"));
        if (!accounts.open(QIODevice::ReadOnly))
            return false;
        const QJsonArray list =
            QJsonDocument::fromJson(accounts.readAll()).object().value("accounts").toArray();
        for (const auto &a : list)
            xmppPasswords.insert(a.toObject().value("user").toString(),
                                 a.toObject().value("xmpp_password").toString());
        return true;
    }

    buzz::XmppClientSettings settings(const std::string &user, const std::string &resource) const
    {
        buzz::XmppClientSettings s;
        s.set_user(user);
        s.set_pass(xmppPasswords.value(QString::fromStdString(user)).toStdString());
        s.set_resource(resource);
        s.set_host(env.value("TESTBED_DOMAIN").toStdString());
        s.set_server(env.value("TESTBED_ADDRESS").toStdString(),
                     env.value("TESTBED_XMPP_PORT").toInt());
        return s;
    }

    // The testbed's CA is added through the configuration, so the certificate check stays on
    // during the timed login.
    rtc::TlsConfig tls() const
    {
        rtc::TlsConfig config;
        config.extra_ca_file = env.value("TESTBED_CA").toStdString();
        return config;
    }
};

// Loads the testbed on the first call and keeps the outcome for the whole run, a failure included:
// after a null result, later calls return null without reading the files again.
const Testbed *testbed()
{
    static Testbed *const bed = [] {
        auto *b = new Testbed;
        return b->load() ? b : nullptr;
    }();
    return bed;
}

// Callers must return at once on null, before entering their timing loop, because the benchmark
// has already been marked as skipped.
const Testbed *requireTestbed(benchmark::State &state)
{
    const Testbed *bed = testbed();
    if (!bed)
        state.SkipWithError("no testbed: set VELMAR_TESTBED to a running one");
    return bed;
}

// Hears when a session is logged in or closed.
class LoginWaiter : public sigslot::has_slots<>
{
public:
    std::future<bool> result() { return m_done.get_future(); }
    // Passes over the states in between and reports only the first OPEN or CLOSED: true for logged
    // in, false for closed. The m_set guard matters because a session that opened may close later,
    // and a second set_value on the same promise would throw.
    void OnStateChange(buzz::XmppEngine::State state)
    {
        if (m_set || (state != buzz::XmppEngine::STATE_OPEN && state != buzz::XmppEngine::STATE_CLOSED))
            return;
        m_set = true;
        m_done.set_value(state == buzz::XmppEngine::STATE_OPEN);
    }

private:
    std::promise<bool> m_done;
    bool m_set = false;
};

// One kit session on its own signalling thread.
class KitSession
{
public:
    KitSession() { m_thread.Start(); }
    // The pump has to go while the signalling thread still runs, since close() deletes it there;
    // m_thread is destroyed only after this body.
    ~KitSession() { close(); }

    // Logs in and returns the time it took, or a negative value on failure.
    double login(const Testbed &bed, const std::string &user, const std::string &resource)
    {
        // Ends the previous session before the clock starts, so its teardown is not part of the
        // measured time and m_pump is null when the new pump is stored.
        close();
        LoginWaiter waiter;
        std::future<bool> done = waiter.result();
        const Clock::time_point begin = Clock::now();
        // The pump and its socket are created on the signalling thread, where their events will
        // arrive. Invoke returns once login has been started; the outcome comes through the
        // waiter.
        m_thread.Invoke<void>([&] {
            m_pump = new buzz::XmppPump(&m_thread);
            m_pump->client()->SignalStateChange.connect(&waiter, &LoginWaiter::OnStateChange);
            m_pump->DoLogin(bed.settings(user, resource), new buzz::XmppSocket(bed.tls()));
        });
        // The order of the two tests matters: get() on a future that is not ready would block past
        // kTimeout. A ready future holding false means that the session closed before it opened.
        const bool ok = done.wait_for(kTimeout) == std::future_status::ready && done.get();
        const double elapsed = seconds(Clock::now() - begin);
        // The waiter lives on this stack frame, so it is disconnected on the signalling thread
        // before the function returns; a later state change would otherwise call a dead object.
        // The elapsed time is already taken.
        m_thread.Invoke<void>([&] {
            if (m_pump && m_pump->client())
                m_pump->client()->SignalStateChange.disconnect(&waiter);
        });
        return ok ? elapsed : -1;
    }

    // One ping to the server and its answer; the time, or a negative value on failure.
    double roundTrip(const std::string &domain)
    {
        std::promise<void> answered;
        std::future<void> done = answered.get_future();
        Pong pong(&answered);
        const Clock::time_point begin = Clock::now();
        // The clock is already running here, so the measured time includes the hop to the
        // signalling thread and, at the end, the wake-up of the calling thread.
        m_thread.Invoke<void>([&] {
            buzz::XmppClient *client = m_pump ? m_pump->client() : nullptr;
            // Nothing is sent without a client, so the promise stays unset and the caller gets -1
            // after the full kTimeout.
            if (!client)
                return;
            pong.id = client->NextId();
            // The handler is registered before the ping is sent and matches on the id just drawn,
            // so other stanzas that pass during the wait do not end the measurement.
            client->AddXmppTask(&pong, buzz::XmppEngine::HL_PEEK);
            buzz::XmlElement iq(buzz::QN_IQ);
            iq.SetAttr(buzz::QN_TYPE, buzz::STR_GET);
            iq.SetAttr(buzz::QN_ID, pong.id);
            iq.SetAttr(buzz::QN_TO, domain);
            iq.AddElement(new buzz::XmlElement(buzz::QN_PING));
            client->SendStanza(&iq);
        });
        const bool ok = done.wait_for(kTimeout) == std::future_status::ready;
        const double elapsed = seconds(Clock::now() - begin);
        // Runs after a timeout as well as after an answer: pong is on this stack frame and must be
        // unregistered on the signalling thread before it goes away.
        m_thread.Invoke<void>([&] {
            if (m_pump && m_pump->client())
                m_pump->client()->RemoveXmppTask(&pong);
        });
        return ok ? elapsed : -1;
    }

    void close()
    {
        m_thread.Invoke<void>([this] {
            delete m_pump;
            m_pump = nullptr;
        });
    }

private:
    // Fulfils the promise on the first iq that carries the ping's id, whatever its type. As with
    // LoginWaiter, the seen flag keeps a repeated id from setting the promise twice.
    struct Pong : public buzz::XmppStanzaHandler {
        explicit Pong(std::promise<void> *p) : answered(p) {}
        bool HandleStanza(const buzz::XmlElement *stanza) override
        {
            if (stanza->Name() != buzz::QN_IQ || stanza->Attr(buzz::QN_ID) != id || seen)
                return false;
            seen = true;
            answered->set_value();
            return true;
        }
        std::string id;
        std::promise<void> *answered;
        bool seen = false;
    };

    rtc::Thread m_thread;
    // Created, used and deleted only inside Invoke calls, which is why it needs no lock.
    buzz::XmppPump *m_pump = nullptr; // signalling thread
};

void BM_KitLogin(benchmark::State &state)
{
    const Testbed *bed = requireTestbed(state);
    if (!bed)
        return;
    KitSession session;
    int i = 0;
    for (auto _ : state) {
        // Each login gets a resource of its own, from bench-0 to bench-19 with 20 iterations. Only
        // the returned time is reported, not the close of the session before it.
        const double t = session.login(*bed, kKitUser, "bench-" + std::to_string(i++));
        if (t < 0) {
            state.SkipWithError("login failed");
            // The library requires leaving the loop after SkipWithError; the negative time must
            // not reach SetIterationTime.
            break;
        }
        state.SetIterationTime(t);
    }
}
BENCHMARK(BM_KitLogin)->UseManualTime()->Iterations(kLogins)->Unit(benchmark::kMillisecond);

void BM_KitRoundTrip(benchmark::State &state)
{
    const Testbed *bed = requireTestbed(state);
    if (!bed)
        return;
    KitSession session;
    // One login serves the whole benchmark and happens outside the loop, so it does not count
    // towards the round trips.
    if (session.login(*bed, kKitUser, "bench-rtt") < 0) {
        state.SkipWithError("login failed");
        return;
    }
    const std::string domain = bed->env.value("TESTBED_DOMAIN").toStdString();
    for (auto _ : state) {
        const double t = session.roundTrip(domain);
        if (t < 0) {
            state.SkipWithError("no answer");
            break;
        }
        state.SetIterationTime(t);
    }
}
BENCHMARK(BM_KitRoundTrip)->UseManualTime()->Iterations(kRoundTrips)->Unit(benchmark::kMicrosecond);

// slixmpp's measurements, taken once by its script.
struct SlixmppTimes {
    std::vector<double> loginMs;
    std::vector<double> roundTripMs;
    QString error;
};

// The script runs at the first call and both slixmpp benchmarks read the same result. A failed run
// is remembered too, as a non-empty error, and is not tried again.
const SlixmppTimes &slixmppTimes()
{
    static const SlixmppTimes times = [] {
        SlixmppTimes t;
        QProcess python;
        python.start("/usr/bin/python3",
                     {QString(VELMAR_BENCH_DIR "/slixmpp_bench.py"), kSlixmppUser,
                      QString::number(kLogins), QString::number(kRoundTrips)});
        // Waits up to 120 seconds for the script. The wait also fails when Python cannot be
        // started; the exit code is looked at only once the process has finished.
        if (!python.waitForFinished(120000) || python.exitCode() != 0) {
            t.error = "slixmpp_bench.py failed: " + QString::fromUtf8(python.readAllStandardError());
            return t;
        }
        const QJsonObject result = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
        for (const auto &v : result.value("login_ms").toArray())
            t.loginMs.push_back(v.toDouble());
        for (const auto &v : result.value("round_trip_ms").toArray())
            t.roundTripMs.push_back(v.toDouble());
        return t;
    }();
    return times;
}

// Replays numbers already measured: the member pointer picks the series, and each iteration
// reports one stored value instead of doing work.
void reportSlixmpp(benchmark::State &state, const std::vector<double> SlixmppTimes::*series)
{
    if (!requireTestbed(state))
        return;
    const SlixmppTimes &times = slixmppTimes();
    const std::vector<double> &ms = times.*series;
    // Equal lengths keep ms[i++] within the vector in the loop below, which runs max_iterations
    // times.
    if (!times.error.isEmpty() || ms.size() != static_cast<size_t>(state.max_iterations)) {
        state.SkipWithError(times.error.isEmpty() ? "slixmpp measured too few"
                                                  : times.error.toStdString().c_str());
        return;
    }
    size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime(ms[i++] / 1000.0);
}

void BM_SlixmppLogin(benchmark::State &state)
{
    reportSlixmpp(state, &SlixmppTimes::loginMs);
}
BENCHMARK(BM_SlixmppLogin)->UseManualTime()->Iterations(kLogins)->Unit(benchmark::kMillisecond);

void BM_SlixmppRoundTrip(benchmark::State &state)
{
    reportSlixmpp(state, &SlixmppTimes::roundTripMs);
}
BENCHMARK(BM_SlixmppRoundTrip)
    ->UseManualTime()
    ->Iterations(kRoundTrips)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
