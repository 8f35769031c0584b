#include "../ViewSession.h"

#include <QApplication>
#include <QColor>
#include <QMouseEvent>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

namespace {

class DesktopViewThreadsTest : public WidgetTest
{
};

// A peer of a few lines: the server's side of RFB 3.8 with security type None, then a
// ServerInit of its own size, and it waits for the viewer to hang up.
class SizePeer : public ViewerTunnel
{
public:
    // After ServerInit the peer sends that many updates of the whole desktop in raw pixels.
    SizePeer(uint16_t width, uint16_t height, int updates = 0)
        : m_width(width), m_height(height), m_updates(updates)
    {
    }
    ~SizePeer() override
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    Channel *openChannel(const StringStorage *) override
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return nullptr;
        m_thread = std::thread([this, fd = fds[0]] { run(fd); });
        return new SocketChannel(fds[1]);
    }
    void closeChannel(const StringStorage *) override {}
    std::atomic<bool> hungUp{false};

private:
    static bool put(int fd, const std::vector<uint8_t> &bytes)
    {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    static bool take(int fd, size_t count)
    {
        std::vector<uint8_t> buffer(count);
        size_t done = 0;
        while (done < count) {
            const ssize_t n = ::recv(fd, buffer.data() + done, count - done, 0);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }
    void run(int fd)
    {
        const std::string version = "RFB 003.008\n";
        const uint8_t w0 = m_width >> 8, w1 = m_width & 0xFF;
        const uint8_t h0 = m_height >> 8, h1 = m_height & 0xFF;
        // Width, height, 32 bits per pixel, depth 24, little-endian true colour, maxima 255,
        // shifts 16, 8, 0, padding, then the name "huge".
        const std::vector<uint8_t> serverInit = {w0, w1, h0, h1, 32, 24, 0, 1, 0, 255, 0, 255,
                                                 0, 255, 16, 8, 0, 0, 0, 0,
                                                 0, 0, 0, 4, 'h', 'u', 'g', 'e'};
        if (put(fd, std::vector<uint8_t>(version.begin(), version.end())) && take(fd, 12)
            && put(fd, {1, 1}) && take(fd, 1) && put(fd, {0, 0, 0, 0}) && take(fd, 1)
            && put(fd, serverInit)) {
            // The viewer's messages are read all along, so that neither side blocks writing.
            std::thread reader([fd] {
                uint8_t buffer[4096];
                while (::recv(fd, buffer, sizeof(buffer), 0) > 0) {
                }
            });
            sendUpdates(fd);
            // A viewer that took the size reads on: the peer hangs up.
            ::shutdown(fd, SHUT_WR);
            reader.join();
        }
        hungUp = true;
        ::close(fd);
    }

    bool sendUpdates(int fd)
    {
        const uint8_t w0 = m_width >> 8, w1 = m_width & 0xFF;
        const uint8_t h0 = m_height >> 8, h1 = m_height & 0xFF;
        // One rectangle of the whole desktop, raw.
        const std::vector<uint8_t> header = {0, 0, 0, 1, 0, 0, 0, 0, w0, w1, h0, h1, 0, 0, 0, 0};
        if (m_updates == 0)
            return true;
        std::vector<uint8_t> pixels(size_t(m_width) * m_height * 4);
        for (int i = 0; i < m_updates; ++i) {
            for (size_t p = 0; p < pixels.size(); ++p)
                pixels[p] = uint8_t((p % 4 == 3) ? 0 : 64 + (i * 7 + p) % 160);
            if (!put(fd, header) || !put(fd, pixels))
                return false;
        }
        return true;
    }

    uint16_t m_width, m_height;
    int m_updates;
    std::thread m_thread;
};

// The process's resident set in kB: now ("VmRSS") or its peak ("VmHWM").
long statusKb(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

bool showsText(QWidget *view)
{
    // Anything but black in the middle band is the text.
    const QImage picture = view->grab().toImage();
    for (int y = picture.height() / 3; y < 2 * picture.height() / 3; ++y)
        for (int x = 0; x < picture.width(); ++x)
            if ((picture.pixel(x, y) & 0xFFFFFF) != 0)
                return true;
    return false;
}

struct PeerRun
{
    long peakKb; // the peak resident set above the one at the start
    QString status;
    bool connected;
    QSize frameBuffer;
    bool textShown;
};

// Shows the session of a peer announcing a desktop of this size in a view of its own.
PeerRun runPeer(uint16_t width, uint16_t height)
{
    QWidget frame;
    frame.resize(320, 200);
    auto view = std::make_unique<DesktopView>(nullptr, &frame);
    view->resize(320, 200);
    frame.show();
    view->show();

    // Peak counted from here (writing 5 resets the peak).
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKb("VmRSS");
    SizePeer peer(width, height);
    CapturingLogger logger;
    auto core = std::make_unique<RemoteViewerCore>(&peer, &logger);
    view->setViewerCore(core.get());
    StringStorage name(L"peer");
    core->start(&name, view.get(), false);
    PeerRun run{};
    pumpUntil([&] { return peer.hungUp.load() && !view->statusText().isEmpty(); });
    run.textShown = pumpUntil([&] { return showsText(view.get()); });
    run.peakKb = statusKb("VmHWM") - before;
    run.status = view->statusText();
    run.connected = view->isConnected();
    run.frameBuffer = view->frameBufferSize();
    view->setViewerCore(nullptr);
    core->stop();
    return run;
}

} // namespace

// A peer announcing a 65535 x 65535 desktop is refused before anything is allocated for it,
// and the view says that the connection has ended. Its peak memory is measured beside a peer
// of a small desktop that hangs up, whose session costs the same threads and buffers.
TEST_F(DesktopViewThreadsTest, HugeDesktopIsRefusedAndTheViewShowsTheEnd)
{
    const PeerRun small = runPeer(64, 48);
    EXPECT_EQ(small.status, DesktopView::disconnectText());

    const PeerRun huge = runPeer(65535, 65535);
    EXPECT_EQ(DesktopView::disconnectText(), QString::fromUtf8("桌面连接中断!"));
    EXPECT_EQ(huge.status, DesktopView::disconnectText());
    EXPECT_FALSE(huge.connected);
    EXPECT_TRUE(huge.frameBuffer.isEmpty());
    EXPECT_TRUE(huge.textShown);
    EXPECT_LE(huge.peakKb - small.peakKb, 64 * 1024)
        << "peak " << huge.peakKb << " kB above the start, " << small.peakKb
        << " kB for a small desktop";
}

// The peer hangs up in the middle of a stream of updates: the end is shown over a black
// picture, and the core's and notifier's threads never touch the view's copy unlocked.
TEST_F(DesktopViewThreadsTest, ConnectionEndingDuringUpdatesBlanksThePicture)
{
    QWidget frame;
    frame.resize(256, 192);
    auto view = std::make_unique<DesktopView>(nullptr, &frame);
    view->resize(256, 192);
    frame.show();
    view->show();
    SizePeer peer(128, 96, 300);
    CapturingLogger logger;
    auto core = std::make_unique<RemoteViewerCore>(&peer, &logger);
    view->setViewerCore(core.get());
    StringStorage name(L"peer");
    core->start(&name, view.get(), false);
    // The centred picture shows the stream, the GUI thread drawing it meanwhile.
    ASSERT_TRUE(pumpUntil([&] {
        return (view->grab().toImage().pixel(70, 50) & 0xFFFFFF) != 0
               || !view->statusText().isEmpty();
    }));
    view->setScale(50);
    view->setScale(100);
    ASSERT_TRUE(pumpUntil([&] { return view->statusText() == DesktopView::disconnectText(); }))
        << [&] {
               std::string all;
               for (const std::wstring &line : logger.lines())
                   all += QString::fromStdWString(line).toStdString() + "\n";
               return all.substr(all.size() > 3000 ? all.size() - 3000 : 0);
           }();
    EXPECT_FALSE(view->isConnected());
    pumpUntil([&] { return peer.hungUp.load(); });
    view->setViewerCore(nullptr);
    core->stop();
    // Black but for the text in the middle: the picture's top rows too (48 to 79).
    const QImage picture = view->grab().toImage();
    bool black = true;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < picture.width(); ++x)
            black = black && (picture.pixel(x, y) & 0xFFFFFF) == 0;
    EXPECT_TRUE(black);
}

// The GUI thread scales, resizes and scrolls the view while the notifier copies a changing
// desktop into it and the pointer and keys go out through the core.
TEST_F(DesktopViewThreadsTest, ScalingAndResizingWhileTheDesktopChanges)
{
    ViewSession session(320, 240, 256, 192);
    ASSERT_TRUE(session.start());
    TestDesktop *desktop = session.server.desktop();
    std::atomic<bool> drawing{true};
    std::thread painter([&] {
        for (uint32_t seed = 1; drawing; ++seed)
            drawTiles(desktop, Rect(320, 240), seed);
    });
    const int percents[] = {100, 50, 150, 33, 100};
    for (int round = 0; round < 5; ++round) {
        session.view->setScale(percents[round]);
        session.view->resizeTo(200 + 20 * round, 150 + 10 * round);
        pumpUntil([&] { return session.view->width() == 200 + 20 * round; });
        session.view->setScaleToFit(round % 2 == 0);
        QMouseEvent move(QEvent::MouseMove, QPointF(50 + round, 40), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(session.view.get(), &move);
        session.view->grab();
    }
    drawing = false;
    painter.join();
    session.view->setScaleToFit(false);
    session.view->resizeTo(320, 240);
    // The last picture arrives whole.
    const QImage expected = desktopImage(desktop);
    EXPECT_TRUE(pumpUntil([&] { return session.view->grab().toImage().convertToFormat(QImage::Format_RGB32) == expected; }));
}
