#ifndef DESKTOPVIEW_H
#define DESKTOPVIEW_H

// Remote-desktop headers first: Qt's keyword macros would break the kit's.
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/Point.h"
#include "rfb/common/Rect.h"
#include "rfb/common/qt/DibFrameBuffer.h"
#include "rfb/common/qt/PaintWindow.h"
#include "rfb/common/qt/ScrollBar.h"
#include "rfb/common/qt/WinClipboard.h"
#include "rfb/viewer/RfbKeySymListener.h"
#include "rfb/viewer/ViewScale.h"

#include "model/RemoteDesktopView.h"

#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class DesktopViewKeyboard;
class Logger;
class RemoteViewerCore;

// The window that shows a member's shared desktop and sends the user's keys and mouse to it
// through the viewer core. It keeps its own RGB32 copy of the remote frame buffer, scaled to
// the window (at a percent, or fitted), centred on black when smaller, with scroll bars when
// larger.
//
// Threads: made, shown, resized and deleted on the GUI thread, which alone touches the widget
// and sends input. The core's events arrive on its threads (CoreEventsAdapter): they only
// update the copy and the view's state under the view lock and post one coalesced repaint.
// The core (when set) must be stopped before the view is deleted.
class DesktopView : public PaintWindow, public RemoteDesktopView, public RfbKeySymListener
{
    Q_OBJECT

public:
    // Reports the pointer's position on the screen on every mouse event over the view.
    using MousePositionCallback = void (*)(int x, int y);
    // Posted by the model with the new width in the low and the height in the high 16 bits of
    // lParam: the view takes that size.
    static const unsigned int ResizeMessage = 1125;
    // Shown once the connection has ended.
    static QString disconnectText();

    explicit DesktopView(RemoteViewerCore *core = nullptr, QWidget *parent = nullptr);
    ~DesktopView() override;

    // The percent that fits a frame buffer of fbWidth x fbHeight into a window of that size
    // with one spare column; at least 1. fbWidth and fbHeight must be positive.
    static int fitPercent(int windowWidth, int windowHeight, int fbWidth, int fbHeight);

    // RemoteDesktopView
    void setViewerCore(RemoteViewerCore *core) override;
    void setVisible(bool visible) override;
    void resizeTo(int width, int height) override;
    void setScaleToFit(bool fit) override;

    void setScale(int percent);
    // Fitted (true) or 100 percent; nothing changes while no picture has arrived.
    void setSelfAdaptiveScale(bool on);
    void setMousePositionCallback(MousePositionCallback callback);

    int scale();
    // The size of the view's copy of the remote desktop (each side rounded up to 4).
    QSize frameBufferSize();
    // Where the picture lies in the window.
    QRect destinationRect();
    QString statusText();
    bool isConnected() const { return m_connected; }

    // CoreEventsAdapter (on the core's threads)
    void onConnected(RfbOutputGate *output) override;
    void onDisconnect(const StringStorage *message) override;
    void onError(const Exception *exception) override;
    void onFrameBufferRectChanged(const FrameBuffer *fb, const Rect *rect) override;
    void onFrameBufferFormatChanged(const FrameBuffer *fb) override;

    // RfbKeySymListener
    void onKeySymReady(uint32_t keySym, bool down) override;

protected:
    bool onMessage(unsigned int message, uintptr_t wParam, intptr_t lParam) override;
    bool onMouse(uint8_t buttonMask, uint16_t wheelSpeed, int x, int y) override;
    void onPaint(QPainter *painter, const QRect &paintRect) override;

    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    // Tab and Backtab go to the remote desktop, not to the next widget.
    bool focusNextPrevChild(bool next) override;

private:
    void sendKeyboardEvent(bool down, uint32_t keySym);
    void sendPointerEvent(uint8_t buttonMask, const Point &position);
    // The view lock is held.
    void showDisconnected(const QString &text);
    void invalidateFrameBufferRect(const Rect &rect);
    void invalidateAll();
    void postUpdate();
    // GUI thread: repaints what the core's threads changed.
    void applyPendingUpdates();
    void applySize();
    void updateScrollBars(bool force);
    void onScrolled();

    std::unique_ptr<Logger> m_logger;
    LogWriter m_log;
    std::atomic<bool> m_connected{false};
    std::unique_ptr<DesktopViewKeyboard> m_keyboard;
    uint8_t m_lastMask = 0;
    Point m_lastPosition{-1, -1};
    ScrollBar m_scrollBar;
    bool m_fit = false;

    // Guards everything below that the core's threads touch.
    LocalMutex m_viewLock;
    ViewScale m_viewScale;
    Rect m_clientRect;
    DibFrameBuffer m_frameBuffer;
    int m_remoteWidth = 0;
    int m_remoteHeight = 0;
    bool m_eraseNext = false;
    bool m_sizeChanged = false;
    QString m_statusText;
    // Frame-buffer rectangles still to repaint, or the whole window.
    std::vector<Rect> m_dirty;
    bool m_dirtyAll = false;
    std::atomic<bool> m_updatePosted{false};

    WinClipboard m_clipboard;
    RemoteViewerCore *m_core = nullptr; // GUI thread
    MousePositionCallback m_mouseCallback = nullptr; // GUI thread
};

#endif
