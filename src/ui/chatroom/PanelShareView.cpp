#include "PanelShareView.h"

#include "platform/GuiHandOver.h"
#include "ui/UiTimerFactory.h"
#include "ui/UiTimer.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>

#include <atomic>
#include <cstdint>

namespace {

const int kFadeStepMs = 10;

// GUI thread only.
PanelShareView *g_view = nullptr;

// The renderers' latest mouse point and whether a hand-over to the GUI thread is under way:
// a burst of moves from the video threads costs one queued call, which takes the latest point.
// The hand-over is made with the first view, on the GUI thread, and lives as long as the
// application.
std::atomic<GuiHandOver *> g_handOver{nullptr};
std::atomic<uint64_t> g_rendererPoint{0};
std::atomic<bool> g_rendererQueued{false};

uint64_t pack(int x, int y)
{
    return (uint64_t(uint32_t(x)) << 32) | uint32_t(y);
}

QPoint unpack(uint64_t p)
{
    return QPoint(int32_t(uint32_t(p >> 32)), int32_t(uint32_t(p)));
}

} // namespace

PanelShareView::PanelShareView(QWidget *parent, UiTimerFactory *timers)
    : QWidget(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    m_fadeTimer = (timers ? timers : UiTimerFactory::system())
                      ->createTimer("toolBarFade", kFadeStepMs, true, this);
    connect(m_fadeTimer, &UiTimer::timeout, this, &PanelShareView::slotToolBarFadeTimeout);
    connect(this, &PanelShareView::sigToolBarAutoHide, this, &PanelShareView::slotAutoHideProcess);
    g_view = this;
    if (!g_handOver.load()) {
        GuiHandOver *handOver = new GuiHandOver(QCoreApplication::instance());
        QObject::connect(handOver, &QObject::destroyed, [] { g_handOver = nullptr; });
        g_handOver = handOver;
    }
}

PanelShareView::~PanelShareView()
{
    if (g_view == this)
        g_view = nullptr;
}

void PanelShareView::onRendererMouseMove(int x, int y)
{
    g_rendererPoint.store(pack(x, y));
    GuiHandOver *handOver = g_handOver.load();
    if (!handOver || g_rendererQueued.exchange(true))
        return;
    handOver->post([] {
        g_rendererQueued = false;
        const QPoint global = unpack(g_rendererPoint.load());
        if (g_view)
            g_view->rendererMouseMoved(global);
    });
}

void PanelShareView::rendererMouseMoved(const QPoint &global)
{
    emit sigToolBarAutoHide(mapFromGlobal(global));
}

void PanelShareView::mouseMoveEvent(QMouseEvent *event)
{
    emit sigToolBarAutoHide(event->pos());
    QWidget::mouseMoveEvent(event);
}

void PanelShareView::setAutoHideEnabled(bool enabled)
{
    m_autoHide = enabled;
}

void PanelShareView::slotToggleFullScreen(QWidget *toolbar, bool full)
{
    m_autoHide = true;
    if (full == m_full) {
        m_toolbar = full ? toolbar : nullptr;
        return;
    }
    stopFade();
    // Native windows move only between windows that exist: the view changes its own window
    // without the toolbar inside, which joins it afterwards and leaves it before.
    if (full) {
        QScreen *screen = this->screen();
        m_previousParent = parentWidget();
        m_savedFlags = windowFlags();
        m_savedSize = size();
        m_savedPos = pos();
        m_full = true;
        setParent(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        // The full-screen state is only a wish to the window manager, and without one the
        // window would keep the panel's size: it covers the screen the panel was on by itself.
        if (screen)
            setGeometry(screen->geometry());
        showMaximized();
        showFullScreen();
        m_toolbar = toolbar;
        if (m_toolbar) {
            m_toolbarHome = m_toolbar->parentWidget();
            m_toolbar->setParent(this);
            // Its own native window, so that it can stay above the native video windows.
            m_toolbar->setAttribute(Qt::WA_NativeWindow);
            m_toolbar->show();
            placeToolBar();
        }
    } else {
        if (m_toolbar) {
            m_toolbar->hide();
            m_toolbar->setParent(m_toolbarHome);
        }
        m_toolbar = nullptr;
        m_full = false;
        setParent(m_previousParent, m_savedFlags);
        showNormal();
        resize(m_savedSize);
        move(m_savedPos);
        show();
    }
}

void PanelShareView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (event->size() != m_lastSize) {
        m_lastSize = event->size();
        emit sigPanelShareViewResize(m_lastSize);
    }
    placeToolBar();
}

void PanelShareView::placeToolBar()
{
    if (!m_toolbar)
        return;
    m_toolbar->raise();
    m_toolbar->move((width() - m_toolbar->width()) / 2, 0);
}

void PanelShareView::mousePressEvent(QMouseEvent *event)
{
    // Only a press takes the keyboard focus: a pointer passing over the view on its way
    // leaves it where the user types, in the chat editor beside it.
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

void PanelShareView::slotAutoHideProcess(const QPoint &p)
{
    if (!m_toolbar)
        return;
    const int x = m_toolbar->x();
    const int height = m_toolbar->height();
    const bool inBand = p.y() <= height && p.x() >= x && p.x() <= x + m_toolbar->width();
    if (inBand && m_toolbar->y() != 0)
        startFade(+1);
    else if (!inBand && m_toolbar->y() != -height)
        startFade(-1);
}

void PanelShareView::startFade(int step)
{
    m_fadeStep = step;
    m_fadeRunning = true;
    if (!m_fadeTimer->isActive())
        m_fadeTimer->start();
}

void PanelShareView::stopFade()
{
    m_fadeTimer->stop();
    m_fadeRunning = false;
}

void PanelShareView::slotToolBarFadeTimeout()
{
    if (!m_toolbar) {
        stopFade();
        return;
    }
    const int height = m_toolbar->height();
    const int y = qMax(m_toolbar->y() + m_fadeStep, -height);
    m_toolbar->move(m_toolbar->x(), m_autoHide && y < 0 ? y : 0);
    if (m_autoHide && y > -height && y < 0)
        m_fadeTimer->start();
    else
        m_fadeRunning = false;
}
