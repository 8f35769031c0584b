#ifndef PANELSHAREVIEW_H
#define PANELSHAREVIEW_H

#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QWidget>

class UiTimerFactory;
class UiTimer;

// The render area of the room: its native window parents the video windows of the call client
// and the views of shared desktops. It reports its size to the room model, and can become a
// full-screen window that holds the call toolbar, which then slides out of sight at the top
// edge when the mouse leaves it and back in when the mouse comes near.
//
// GUI thread, except onRendererMouseMove. One instance per process serves that callback.
class PanelShareView : public QWidget
{
    Q_OBJECT

public:
    explicit PanelShareView(QWidget *parent = nullptr, UiTimerFactory *timers = nullptr);
    ~PanelShareView() override;

    // The parent widget of the views of shared desktops.
    QWidget *viewParent() { return this; }

    // The mouse callback of the native video and desktop windows, with screen coordinates.
    // Any thread: it only queues the point for the GUI thread, where the toolbar logic runs.
    static void onRendererMouseMove(int x, int y);

    // Whether the toolbar may slide out of sight (not while one of its pop-ups is open).
    void setAutoHideEnabled(bool enabled);
    bool isAutoHideEnabled() const { return m_autoHide; }
    // The toolbar while full screen, else null. Leaving full screen gives it back to the
    // parent it had, hidden.
    QWidget *toolBar() const { return m_toolbar; }
    bool isFullScreenView() const { return m_full; }

public slots:
    void slotToggleFullScreen(QWidget *toolbar, bool full);
    void slotAutoHideProcess(const QPoint &p);
    void slotToolBarFadeTimeout();

signals:
    void sigPanelShareViewResize(const QSize &size);
    void sigToolBarAutoHide(const QPoint &p);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void rendererMouseMoved(const QPoint &global);
    void startFade(int step);
    void stopFade();
    void placeToolBar();

    QPointer<QWidget> m_toolbar;
    QPointer<QWidget> m_previousParent;
    QPointer<QWidget> m_toolbarHome;
    UiTimer *m_fadeTimer;
    bool m_fadeRunning = false;
    int m_fadeStep = 0;
    QSize m_lastSize;
    Qt::WindowFlags m_savedFlags;
    QSize m_savedSize;
    QPoint m_savedPos;
    bool m_autoHide = true;
    bool m_full = false;
};

#endif
