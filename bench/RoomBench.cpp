// The room through its models, against the running testbed, in one run:
//
//   testbed/testbed.sh start /tmp/tb
//   VELMAR_TESTBED=/tmp/tb build-bench/bin/room_bench
//
// Sharing on to the first full frame: the sharer's model turns sharing on; the viewer's model
// hears the published state, opens a tunnel and shows the whole 320x200 test desktop. Beside
// it, the floor: a bare tunnel from the viewer's call client to the same sharer plus the RFB
// handshake (version, security None, ClientInit, ServerInit), while the sharer shares.
// Publish to peer notification: the sharer's model turns its microphone on or off until the
// viewer's room reports the change; beside it, the same of two slixmpp clients
// (bench/slixmpp_publish_bench.py, run once). Goals: the first frame at most 1.2 times the
// bare tunnel, the models' publish at most slixmpp's.
//
// Each benchmark reports the median, minimum and maximum of its iterations (median_ms,
// min_ms, max_ms); the publish benchmarks take 51 turns each, the others 9.

// Kit headers first (through RoomClient.h): Qt's keyword macros would break them.
#include "tests/src/model/RoomClient.h"
#include "tests/src/model/ViewerHandshake.h"
#include "vncjingle/callclient.h"

#include "model/RoomKit.h"
#include "rfb/server/RfbClientManager.h"
#include "tests/src/model/HeadlessDesktopView.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int Runs = 9;
// A publish takes a millisecond or two and varies with the server's and the machine's load:
// its medians need many more turns to be judged.
const int PublishRuns = 51;

// Two velmar clients in a fresh room: user77 shares the test desktop, user78 views it.
class Meeting
{
public:
    explicit Meeting(const testing_support::TestbedInfo &info)
        : desktops(320, 200), sharer(info, "user77"), viewer(info, "user78")
    {
        desktops.prepare = [](TestDesktop *d) { d->noise(Rect(0, 0, 320, 200), 5); };
        sharer.configure = [this](RoomOptions &o) { o.desktopFactory = &desktops; };
        viewer.configure = [this](RoomOptions &o) { o.views = &views; };
        const QString room = QString("bench-%1").arg(QDateTime::currentMSecsSinceEpoch());
        ready = sharer.login() && viewer.login() && sharer.enter(room) && viewer.enter(room)
                && waitFor([this] { return viewer.room()->member("user77") != nullptr; });
    }

    ChatroomMe *me() { return sharer.room()->me(); }
    ChatroomMember *model() { return viewer.room()->member("user77"); }
    bool shows()
    {
        RfbClientManager *server = me()->clientManager();
        return server && server->hasDesktop() && model()->desktopConnected()
               && showsDesktop(views.made.value(sharer.jid()), desktops);
    }
    void stopSharing()
    {
        me()->slotTurnDesktopShareOn(false);
        waitFor([this] { return !model()->desktopShared() && !model()->hasViewerCore(); });
    }

    TestDesktopFactory desktops;
    HeadlessViews views;
    RoomClient sharer, viewer;
    bool ready = false;
};

Meeting *meeting(benchmark::State &state)
{
    static testing_support::TestbedInfo info;
    static std::unique_ptr<Meeting> m;
    if (!info.valid()) {
        state.SkipWithError("no testbed: VELMAR_TESTBED names no running one");
        return nullptr;
    }
    if (!m)
        m = std::make_unique<Meeting>(info);
    if (!m->ready) {
        state.SkipWithError("the meeting did not start");
        return nullptr;
    }
    return m.get();
}

// Runs |once| for every iteration (milliseconds, negative when it failed) and reports.
void measure(benchmark::State &state, const std::function<double()> &once)
{
    std::vector<double> runs;
    for (auto _ : state) {
        const double ms = once();
        if (ms < 0) {
            state.SkipWithError("no result");
            return;
        }
        runs.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    std::sort(runs.begin(), runs.end());
    state.counters["median_ms"] = runs[runs.size() / 2];
    state.counters["min_ms"] = runs.front();
    state.counters["max_ms"] = runs.back();
}

// Waits for |done| as the program's event loop waits: asleep until an event comes (a hand-over
// from a signalling thread, a timer), never spinning. A spinning wait holds a core of its own
// and, on a busy machine, is itself the last to run when the notification is there: it measured
// itself, not the room. The guard of |ms| only ends a hang.
template <class Pred>
bool waitAsleep(Pred done, int ms = 60000)
{
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(ms);
    while (!done()) {
        if (!guard.isActive())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

double since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_ShareOnToFirstFrame_Models(benchmark::State &state)
{
    Meeting *m = meeting(state);
    if (!m)
        return;
    measure(state, [m] {
        const auto t0 = Clock::now();
        m->me()->slotTurnDesktopShareOn(true);
        const bool shown = waitFor([m] { return m->shows(); }, 60000);
        const double ms = since(t0);
        m->stopSharing();
        return shown ? ms : -1.0;
    });
}
BENCHMARK(BM_ShareOnToFirstFrame_Models)
    ->UseManualTime()
    ->Iterations(Runs)
    ->Unit(benchmark::kMillisecond);

void BM_BareTunnelAndHandshake(benchmark::State &state)
{
    Meeting *m = meeting(state);
    if (!m)
        return;
    // The sharer shares and the viewer's model views: the bare tunnels come beside it.
    m->me()->slotTurnDesktopShareOn(true);
    if (!waitFor([m] { return m->shows(); }, 60000)) {
        state.SkipWithError("no picture");
        return;
    }
    RoomKit *kit = m->viewer.room()->kit();
    const std::string sharer = m->sharer.jid().toStdString();
    measure(state, [&] {
        const auto t0 = Clock::now();
        std::unique_ptr<VncJingleSocket> socket(m->viewer.onSignalling<VncJingleSocket *>(
            [&] { return kit->callClient->ConnectVncTunnel(sharer); }));
        const bool served = socket && viewerHandshake(socket.get()) == "served";
        const double ms = since(t0);
        if (socket)
            socket->close();
        return served ? ms : -1.0;
    });
    m->stopSharing();
}
BENCHMARK(BM_BareTunnelAndHandshake)->UseManualTime()->Iterations(Runs)->Unit(benchmark::kMillisecond);

void BM_PublishToPeer_Models(benchmark::State &state)
{
    Meeting *m = meeting(state);
    if (!m)
        return;
    bool on = false;
    measure(state, [&] {
        on = !on;
        const int heard = m->viewer.states.size();
        const auto t0 = Clock::now();
        m->me()->slotTurnAudioOn(on);
        const bool reached = waitAsleep([&] { return m->viewer.states.size() > heard; });
        return reached ? since(t0) : -1.0;
    });
    m->me()->slotTurnAudioOn(false);
}
BENCHMARK(BM_PublishToPeer_Models)
    ->UseManualTime()
    ->Iterations(PublishRuns)
    ->Unit(benchmark::kMillisecond);

// slixmpp's measurements, taken once by its script; its first change (which makes the node)
// is left out.
void BM_PublishToPeer_Slixmpp(benchmark::State &state)
{
    testing_support::TestbedInfo info;
    if (!info.valid()) {
        state.SkipWithError("no testbed: VELMAR_TESTBED names no running one");
        return;
    }
    QProcess python;
    python.start("/usr/bin/python3",
                 {QString(VELMAR_BENCH_DIR "/slixmpp_publish_bench.py"), "user75", "user76",
                  QString("bench-slixmpp-%1").arg(QDateTime::currentMSecsSinceEpoch()),
                  QString::number(PublishRuns + 1)});
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        state.SkipWithError("slixmpp_publish_bench.py failed");
        return;
    }
    const QJsonArray ms =
        QJsonDocument::fromJson(python.readAllStandardOutput()).object().value("publish_ms").toArray();
    if (ms.size() != PublishRuns + 1) {
        state.SkipWithError("slixmpp measured too few");
        return;
    }
    int i = 1;
    measure(state, [&] { return ms.at(i++).toDouble(); });
}
BENCHMARK(BM_PublishToPeer_Slixmpp)
    ->UseManualTime()
    ->Iterations(PublishRuns)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The rooms and their models live on this thread, with an application.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
