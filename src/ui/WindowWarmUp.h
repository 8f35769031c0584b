#ifndef UI_WINDOWWARMUP_H
#define UI_WINDOWWARMUP_H

#include <QFont>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class MediaWarmUp;
class QTimer;
class QWebView;
class QWidget;

// Does, while the login dialog waits for the user, the process-wide set-up that the main
// window's first construction would otherwise do after the login: GStreamer's initialisation
// (on a thread of its own), the font files of the window's texts, its style images (into Qt's
// pixmap cache) and icons (into IconCache), and the web engine with its script engine (a hidden
// web view that loads nothing, made and dropped). It starts once the dialog has painted itself
// and its creator has called start() (the login dialog: once its start-up check has been
// answered and its fields show again, so that the steps neither delay the dialog's first
// picture nor the answer that shows the fields), and runs one short step at a time when the
// event loop has nothing else to do: the dialog's events wait for one step at the most.
// stop() (the dialog has ended) drops the steps that have not run; what ran stays warm. The
// fonts and images are held until the object goes.
//
// Threads: the GUI thread; the destructor waits for GStreamer's initialisation.
class WindowWarmUp : public QObject
{
    Q_OBJECT

public:
    // A step; false: not ready yet, asked again a little later.
    using Step = std::function<bool()>;

    // The warm-up of the main window, after |dialog|'s first paint.
    explicit WindowWarmUp(QWidget *dialog, QObject *parent = nullptr);
    // The same with other steps (tests).
    WindowWarmUp(QWidget *dialog, std::vector<Step> steps, QObject *parent = nullptr);
    ~WindowWarmUp() override;

    // The dialog is ready for the steps: they begin now, or after its first paint.
    void start();
    // Starts GStreamer's initialisation unless it has started.
    void startMedia();
    bool mediaFinished() const;
    // No further step runs.
    void stop();
    int stepsLeft() const { return int(m_steps.size() - m_next); }
    bool started() const { return m_ready && m_painted; }
    // The hidden web view of the engine's warm-up, while it exists.
    QWebView *webView() const { return m_view; }

signals:
    // The last step has run.
    void sigFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::vector<Step> windowSteps();
    void runStep();
    void begin();

    QPointer<QWidget> m_dialog;
    std::vector<Step> m_steps;
    size_t m_next = 0;
    bool m_ready = false;
    bool m_painted = false;
    QTimer *m_timer = nullptr;
    std::unique_ptr<MediaWarmUp> m_media;
    QWebView *m_view = nullptr;
    QList<QFont> m_fonts;
    QList<QPixmap> m_pixmaps;
};

#endif
