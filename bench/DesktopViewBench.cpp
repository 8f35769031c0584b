// Frames per second that the desktop viewer window shows of a full-screen changing 1080p
// desktop (every 16 x 16 tile changes each frame; the frame number is the colour of the
// top-left tile), sampled on the window's own X server with XGetImage.
//   1. velmar's view beside TigerVNC's viewer (xtigervncviewer), both on the same Xvnc in one
//      run, both ZRLE, each viewer on an Xvfb of its own.
//   2. velmar's view against velmar's own server (Tight with the image cache) capturing an Xvfb.
// The drawer runs in a process of its own (this program with --draw), at most 60 frames a second.

// Remote-desktop headers first: Qt's keyword macros would break the kit's.
#include "rfb/common/LogWriter.h"
#include "rfb/common/Logger.h"
#include "bench/QuietServerParts.h"
#include "rfb/common/TestChannels.h"
#include "rfb/desktop/ApplicationDesktopFactory.h"
#include "rfb/server/RfbClientManager.h"
#include "rfb/viewer/RemoteViewerCore.h"
#include "rfb/viewer/TcpChannel.h"
#include "rfb/viewer/ViewerTunnel.h"

#include "platform/PrivateXServer.h"
#include "ui/chatroom/DesktopView.h"

#include <QApplication>
#include <QElapsedTimer>

// Not Xutil.h: its Region would clash with the remote-desktop code's.
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const int Width = 1920;
const int Height = 1080;
const int WarmUpMs = 4000;
const int MeasureMs = 10000;

// Hands the core a channel made beforehand.
class FixedTunnel : public ViewerTunnel
{
public:
    explicit FixedTunnel(Channel *channel) : m_channel(channel) {}
    Channel *openChannel(const StringStorage *) override { return m_channel; }
    void closeChannel(const StringStorage *) override {}

private:
    Channel *m_channel;
};

// The drawer: frames of flat 16 x 16 tiles, all changing each frame, the top-left one the
// frame number, for the given seconds.
int runDrawer(const char *display, int seconds)
{
    Display *x = XOpenDisplay(display);
    if (!x)
        return 1;
    const int screen = DefaultScreen(x);
    std::vector<uint32_t> pixels(size_t(Width) * Height);
    // The image uses the vector's memory directly, so filling pixels is all it takes to prepare a
    // frame. With 0 as the line length Xlib works it out itself: 1920 * 4 = 7680 bytes.
    XImage *image = XCreateImage(x, DefaultVisual(x, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char *>(pixels.data()), Width, Height, 32, 0);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    for (uint32_t frame = 1; std::chrono::steady_clock::now() < end; ++frame) {
        // Frame n is due n/60 seconds after the start. When drawing falls behind, sleep_until
        // returns at once and the next frame follows without a pause.
        const auto due = start + std::chrono::microseconds(int64_t(frame) * 1000000 / 60);
        for (int ty = 0; ty < Height; ty += 16) {
            for (int tx = 0; tx < Width; tx += 16) {
                uint32_t colour = frame & 0xFFFFFF;
                if (tx != 0 || ty != 0) {
                    // Mixes the tile's position with the frame number, so that neighbouring tiles
                    // differ and a tile takes a new colour from frame to frame. The shift brings
                    // high bits down into the part that is kept.
                    uint32_t h = (uint32_t(tx) * 73856093u) ^ (uint32_t(ty) * 19349663u)
                                 ^ (frame * 83492791u);
                    h ^= h >> 15;
                    colour = (h * 0x2c1b3c6du) & 0xFFFFFF;
                }
                // 1080 is not a multiple of 16: the last row of tiles starts at 1072 and is cut to
                // 8 lines. 1920 is exactly 120 tiles, so the 16 pixels filled per line stay within
                // it.
                for (int y = ty; y < std::min(ty + 16, Height); ++y)
                    std::fill_n(&pixels[size_t(y) * Width + tx], 16, colour);
            }
        }
        XPutImage(x, DefaultRootWindow(x), DefaultGC(x, screen), image, 0, 0, 0, 0, Width, Height);
        // Waits until the X server has handled the picture, so frames don't pile up in the
        // connection.
        XSync(x, False);
        std::this_thread::sleep_until(due);
    }
    // destroy_image would free the pixels, but they belong to the vector.
    image->data = nullptr;
    image->f.destroy_image(image);
    XCloseDisplay(x);
    return 0;
}

// A child process, ended with SIGTERM (so that X servers remove their lock files).
class Child
{
public:
    ~Child() { stop(); }
    // With a display: "-displayfd <fd>" is added and the display the server took is read.
    bool start(const std::vector<std::string> &args, bool displayFd = false)
    {
        // The pipe carries the display number back from the server, and is made only when one is
        // asked for.
        int fds[2] = {-1, -1};
        if (displayFd && pipe(fds) != 0)
            return false;
        std::vector<std::string> all = args;
        if (displayFd) {
            all.push_back("-displayfd");
            all.push_back(std::to_string(fds[1]));
        }
        m_pid = fork();
        if (m_pid == 0) {
            // The child keeps the write end open through exec, under the number passed in its
            // arguments.
            if (displayFd)
                close(fds[0]);
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, 1);
            dup2(devNull, 2);
            std::vector<char *> argv;
            for (std::string &a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        // Without a display, true means just that fork worked; a program that can't be run shows
        // up only as an exit of the child with 127.
        if (!displayFd)
            return m_pid > 0;
        // With the parent's copy of the write end closed, a server that dies before answering
        // gives end of file in the loop below rather than a wait for the timeout.
        close(fds[1]);
        std::string text;
        char buffer[16];
        pollfd p = {fds[0], POLLIN, 0};
        // The number may arrive in pieces, so reading goes on to the newline, with up to 30
        // seconds for each piece. "12\n" becomes ":12".
        while (text.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
            const ssize_t n = read(fds[0], buffer, sizeof(buffer));
            if (n <= 0)
                break;
            text.append(buffer, size_t(n));
        }
        close(fds[0]);
        if (text.empty())
            return false;
        display = ":" + std::to_string(atoi(text.c_str()));
        return true;
    }
    // Waits for the process to be gone. Clearing m_pid makes a second call do nothing, so an
    // explicit stop and the destructor can follow each other.
    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    std::string display;

private:
    pid_t m_pid = -1;
};

// The probe is gone on return, which leaves the number free for the server that is given it.
uint16_t freePort()
{
    TcpListener probe;
    return probe.port();
}

// What one display shows at the top-left tile, sampled as fast as XGetImage answers.
class Sampler
{
public:
    explicit Sampler(const std::string &display) : m_display(display) {}
    ~Sampler() { finish(); }
    void start()
    {
        m_thread = std::thread([this] {
            Display *x = XOpenDisplay(m_display.c_str());
            if (!x)
                return;
            // More than 24 bits, so it equals no sample and the first colour read is always
            // recorded.
            uint32_t last = 0xFFFFFFFF;
            while (m_running) {
                // One pixel in the middle of the top-left tile is enough to read the frame number,
                // and keeps a sample cheap.
                XImage *image = XGetImage(x, DefaultRootWindow(x), 8, 8, 1, 1, AllPlanes, ZPixmap);
                if (!image)
                    continue;
                uint32_t value = 0;
                memcpy(&value, image->data, sizeof(value));
                value &= 0xFFFFFF;
                image->f.destroy_image(image);
                // Repeated samples of one frame are skipped here, and the set counts a number once
                // even if it comes back later.
                if (value != last) {
                    last = value;
                    m_frames.insert(value);
                }
            }
            XCloseDisplay(x);
        });
    }
    void finish()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Frames shown, and the frames drawn meanwhile (the newest number less the oldest).
    size_t shown() const { return m_frames.size(); }
    // If the oldest number seen is 100 and the newest 699, 600 frames were drawn, however many of
    // them were shown. Frames before the first or after the last one seen are not counted.
    uint32_t drawn() const
    {
        return m_frames.empty() ? 0 : *m_frames.rbegin() - *m_frames.begin() + 1;
    }

private:
    std::string m_display;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
    std::set<uint32_t> m_frames;
};

// Used in place of sleeping, because the viewer lives in this thread's Qt event loop and would not
// paint otherwise.
void pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A full-screen view on this process's display, connected through the channel.
struct VelmarViewer
{
    // Everything is set up before core.start at the end: the view knows its core, the encoding
    // choice is made and the windows are shown.
    VelmarViewer(Channel *channel, bool tightOff, Logger *logger)
        : tunnel(channel), core(&tunnel, logger)
    {
        frame.setWindowFlags(Qt::FramelessWindowHint);
        frame.setGeometry(0, 0, Width, Height);
        view = std::make_unique<DesktopView>(nullptr, &frame);
        view->createWindow(QString(), &frame, 0, 0, Width, Height);
        view->setViewerCore(&core);
        if (tightOff)
            core.disableEncoding(7);
        frame.show();
        view->show();
        StringStorage peer(L"bench");
        core.start(&peer, view.get(), true);
    }
    // The view lets go of the core before the core is stopped and both are destroyed.
    ~VelmarViewer()
    {
        view->setViewerCore(nullptr);
        core.stop();
    }
    // The order of these members matters: core is given the tunnel's address, so tunnel comes
    // first, and view is destroyed before the frame it sits in.
    FixedTunnel tunnel;
    RemoteViewerCore core;
    QWidget frame;
    std::unique_ptr<DesktopView> view;
};

struct Row
{
    const char *viewer;
    const char *path;
    double shownFps;
    double drawnFps;
};

void print(const std::vector<Row> &rows)
{
    printf("%-22s %-34s %10s %10s\n", "viewer", "server, encoding", "shown fps", "drawn fps");
    for (const Row &r : rows)
        printf("%-22s %-34s %10.1f %10.1f\n", r.viewer, r.path, r.shownFps, r.drawnFps);
}

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc == 4 && strcmp(argv[1], "--draw") == 0)
        return runDrawer(argv[2], atoi(argv[3]));
    // Names this process's own program by pid, so that the child started from it runs the same
    // binary with --draw.
    const std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
    // 14 seconds of warm-up and measuring plus 3 to spare, 17 in all, so that the drawing does not
    // end during the samples.
    const int drawSeconds = (WarmUpMs + MeasureMs) / 1000 + 3;

    PrivateXServer velmarScreen;
    PrivateXServer tigerScreen;
    const std::string screen = std::to_string(Width) + "x" + std::to_string(Height) + "x24";
    if (!velmarScreen.start(screen).empty() || !tigerScreen.start(screen).empty()) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    // Must come before QApplication, which connects to the display named here; velmar's window
    // then appears on the screen that its sampler reads.
    setenv("DISPLAY", velmarScreen.name().c_str(), 1);
    QApplication app(argc, argv);
    QuietLogger logger;
    std::vector<Row> rows;

    {
        const uint16_t port = freePort();
        Child xvnc;
        if (!xvnc.start({"Xvnc", "-geometry", std::to_string(Width) + "x" + std::to_string(Height),
                         "-depth", "24", "-SecurityTypes", "None", "-rfbport",
                         std::to_string(port), "-localhost", "-AlwaysShared", "-nolisten", "tcp"},
                        true)) {
            fprintf(stderr, "Xvnc did not start\n");
            return 1;
        }
        TcpChannel *channel = nullptr;
        // Up to 100 tries 50 ms apart, about 5 seconds, for Xvnc to begin listening.
        for (int i = 0; i < 100 && !channel; ++i) {
            channel = TcpChannel::connectLocal(port);
            if (!channel)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!channel)
            return 1;
        // true turns Tight off in velmar's view, so that both viewers get ZRLE from this server.
        VelmarViewer velmar(channel, true, &logger);
        Child tiger;
        tiger.start({"xtigervncviewer", "-display", tigerScreen.name(), "-FullScreen=1",
                     "-PreferredEncoding=ZRLE", "-AutoSelect=0", "-FullColor=1", "-Shared=1",
                     "-SecurityTypes=None", "127.0.0.1::" + std::to_string(port)});
        Child drawer;
        drawer.start({self, "--draw", xvnc.display, std::to_string(drawSeconds)});
        // Connecting, the first full picture and the start of the drawer fall into this time and
        // stay out of the figures.
        pump(WarmUpMs);
        Sampler velmarSampler(velmarScreen.name());
        Sampler tigerSampler(tigerScreen.name());
        // Both samplers run over the same 10 seconds, so the viewers are compared on the same
        // drawing and under the same machine load.
        velmarSampler.start();
        tigerSampler.start();
        pump(MeasureMs);
        velmarSampler.finish();
        tigerSampler.finish();
        // Counts become rates: 450 different frames seen in 10 seconds make 45.0 shown per second.
        const double seconds = MeasureMs / 1000.0;
        rows.push_back({"velmar DesktopView", "Xvnc, ZRLE", velmarSampler.shown() / seconds,
                        velmarSampler.drawn() / seconds});
        rows.push_back({"xtigervncviewer", "Xvnc, ZRLE", tigerSampler.shown() / seconds,
                        tigerSampler.drawn() / seconds});
        tiger.stop();
        drawer.stop();
    }
    {
        PrivateXServer shared;
        if (!shared.start(screen).empty())
            return 1;
        LogWriter log(&logger);
        NoEvents events;
        ApplicationDesktopFactory factory(shared.name());
        RfbClientManager manager([](const std::string &) { return true; }, &events, &log,
                                 &factory);
        SocketChannel *viewerSide = nullptr;
        int serverFd = -1;
        // Two connected ends, one for the server's client and one for the viewer, so this part
        // needs no port and no retries.
        SocketChannel::makePair(&viewerSide, &serverFd);
        manager.acceptConnection(std::shared_ptr<Channel>(new SocketChannel(serverFd)), "bench",
                                 ViewAreaChoice(), true, false);
        {
            // false leaves Tight available here. The inner block ends the viewer before the server
            // drops its clients.
            VelmarViewer velmar(viewerSide, false, &logger);
            Child drawer;
            drawer.start({self, "--draw", shared.name(), std::to_string(drawSeconds)});
            pump(WarmUpMs);
            // Samples the viewer's screen, not the shared one, where the drawer's frames would be
            // seen before they went through server and viewer.
            Sampler sampler(velmarScreen.name());
            sampler.start();
            pump(MeasureMs);
            sampler.finish();
            const double seconds = MeasureMs / 1000.0;
            rows.push_back({"velmar DesktopView", "velmar server, Tight + cache",
                            sampler.shown() / seconds, sampler.drawn() / seconds});
            drawer.stop();
        }
        manager.dropAllClients();
    }
    print(rows);
    // rows[0] and rows[1] are the two viewers on the same Xvnc; the third row had another server
    // and stays out of the ratio. Without frames from xtigervncviewer there is nothing to divide
    // by.
    if (rows[1].shownFps > 0)
        printf("velmar / xtigervncviewer (ZRLE): %.2fx\n", rows[0].shownFps / rows[1].shownFps);
    return 0;
}
