#ifndef HOOKTHREAD_H
#define HOOKTHREAD_H

#include <QString>
#include <QThread>

#include <memory>

class IdleWatcher;
class UiTimerFactory;
class UiTimer;

// Watches the user's input on a thread of its own through an IdleWatcher with its own X
// connection: input emits sigActivity, Ctrl+Shift+A emits sigHotkey, both queued to the
// GUI thread. It also holds the idle timer (on the GUI thread), which fires after ten
// minutes without input; slotHookCaptured() restarts it.
//
// The destructor stops the watcher and joins the thread, so the thread object is never
// deleted while it runs.
class HookThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int IdleMs = 600000;

    // displayName empty: $DISPLAY. The idle timer starts at once.
    HookThread(UiTimerFactory *timers, const QString &displayName, int pollMs,
               QObject *parent = nullptr);
    ~HookThread() override;

    UiTimer *idleTimer() const { return m_idleTimer; }
    // Idle-time queries the watcher has made (tests).
    int queries() const;
    // Stops the watcher and waits for the thread. GUI thread.
    void stopWatching();

signals:
    void sigActivity();
    void sigHotkey();

public slots:
    void slotHookCaptured();

protected:
    void run() override;

private:
    UiTimer *m_idleTimer;
    std::unique_ptr<IdleWatcher> m_watcher;
};

#endif
