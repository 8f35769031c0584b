#ifndef TESTS_SRC_UI_CHATROOM_VIEW_VIEWSESSION_H
#define TESTS_SRC_UI_CHATROOM_VIEW_VIEWSESSION_H

// Remote-desktop headers first: Qt's keyword macros would break the kit's.
#include "ServerHarness.h"
#include "rfb/viewer/RemoteViewerCore.h"
#include "rfb/viewer/ViewerTunnel.h"

#include "src/ui/WidgetTestSupport.h"
#include "ui/chatroom/DesktopView.h"
#include "XHelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <sys/socket.h>

#include <functional>
#include <memory>

// Connects the viewer core to the harness's RFB server through a socket pair, as the member
// "alice" with control granted.
class HarnessTunnel : public ViewerTunnel
{
public:
    explicit HarnessTunnel(ServerHarness *server) : m_server(server) {}
    Channel *openChannel(const StringStorage *) override
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return nullptr;
        m_server->accept(new SocketChannel(fds[0]), "alice", false);
        m_viewerSide = new SocketChannel(fds[1]);
        return m_viewerSide;
    }
    void closeChannel(const StringStorage *) override
    {
        if (m_viewerSide)
            m_viewerSide->close();
    }

private:
    ServerHarness *m_server;
    Channel *m_viewerSide = nullptr; // owned by the core
};

// Runs the GUI thread's events until the condition holds; false at the deadline.
inline bool pumpUntil(const std::function<bool()> &condition, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The desktop's picture as an RGB32 image (0xFFRRGGBB).
inline QImage desktopImage(TestDesktop *desktop)
{
    FrameBuffer fb;
    desktop->snapshot(&fb);
    const Dimension size = fb.getDimension();
    QImage image(static_cast<const uchar *>(fb.getBuffer()), size.width, size.height,
                 static_cast<int>(fb.getBytesPerRow()), QImage::Format_RGB32);
    QImage copy = image.copy();
    for (int y = 0; y < copy.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(copy.scanLine(y));
        for (int x = 0; x < copy.width(); ++x)
            row[x] |= 0xFF000000u;
    }
    return copy;
}

// 16 x 16 tiles of flat colours, each of its own, over the area; published at once.
inline void drawTiles(TestDesktop *desktop, const Rect &area, uint32_t seed = 1)
{
    for (int y = area.top; y < area.bottom; y += 16) {
        for (int x = area.left; x < area.right; x += 16) {
            uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u)
                         ^ (seed * 83492791u);
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            desktop->fill(Rect(x, y, std::min(x + 16, area.right), std::min(y + 16, area.bottom)),
                          h & 0xFFFFFF);
        }
    }
    desktop->commit(area);
}

// A desktop view in a top-level frame at the screen's corner, with a viewer core connected to
// the harness's server of the given size. The frame holds the view at (0, 0).
class ViewSession
{
public:
    ViewSession(int desktopWidth, int desktopHeight, int viewWidth, int viewHeight)
        : server(desktopWidth, desktopHeight), tunnel(&server)
    {
        frame.setWindowFlags(Qt::FramelessWindowHint);
        frame.setGeometry(0, 0, viewWidth, viewHeight);
        view = std::make_unique<DesktopView>(nullptr, &frame);
        view->createWindow(QString(), &frame, 0, 0, viewWidth, viewHeight);
        core = std::make_unique<RemoteViewerCore>(&tunnel, &logger);
        view->setViewerCore(core.get());
    }
    ~ViewSession() { stop(); }

    // Shows the frame and connects; true once the view is connected, the desktop made and its
    // size known to the view (until then the view has no picture to scale or point into).
    bool start()
    {
        frame.show();
        view->show();
        StringStorage peer(L"alice");
        core->start(&peer, view.get(), false);
        return pumpUntil([this] {
            return view->isConnected() && server.desktop() != nullptr
                   && !view->frameBufferSize().isEmpty();
        });
    }
    void stop()
    {
        if (core) {
            view->setViewerCore(nullptr);
            core->stop();
            core.reset();
        }
    }
    // The X server's picture of the frame's area.
    std::vector<uint32_t> shown(int x, int y, int width, int height)
    {
        return readWindow(frame.winId(), x, y, width, height);
    }
    // Waits until the frame's area shows exactly the image.
    bool showsExactly(const QImage &expected, int x, int y)
    {
        return pumpUntil([&] {
            const std::vector<uint32_t> pixels = shown(x, y, expected.width(), expected.height());
            if (pixels.size() != size_t(expected.width()) * expected.height())
                return false;
            for (int row = 0; row < expected.height(); ++row)
                for (int column = 0; column < expected.width(); ++column)
                    if (pixels[size_t(row) * expected.width() + column]
                        != (expected.pixel(column, row) & 0xFFFFFF))
                        return false;
            return true;
        });
    }

    ServerHarness server;
    HarnessTunnel tunnel;
    CapturingLogger logger;
    QWidget frame;
    std::unique_ptr<DesktopView> view;
    std::unique_ptr<RemoteViewerCore> core;
};

#endif
