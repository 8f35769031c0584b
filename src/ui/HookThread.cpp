/*
 * Runs an input watcher on a thread of its own beside an idle timer on the creating one. The
 * constructor builds both, run() opens the display and stays in the watcher, and stopWatching()
 * ends that.
 */
#include "HookThread.h"

#include "UiTimerFactory.h"
#include "UiTimer.h"
#include "platform/IdleWatcher.h"

#include <QDebug>

HookThread::HookThread(UiTimerFactory *timers, const QString &displayName, int pollMs,
                       QObject *parent)
    : QThread(parent), m_idleTimer(timers->createTimer("idle", IdleMs, false, this))
{
    m_watcher.reset(new IdleWatcher(displayName.toStdString(),
                                    {[this] { emit sigActivity(); }, [this] { emit sigHotkey(); }},
                                    pollMs));
    m_idleTimer->start(IdleMs);
}

HookThread::~HookThread()
{
    stopWatching();
}

void HookThread::stopWatching()
{
    // The watcher must be told first: wait() returns only when run() has. On a thread never
    // started, wait() returns at once.
    m_watcher->stop();
    wait();
}

int HookThread::queries() const
{
    return m_watcher->queries();
}

void HookThread::slotHookCaptured()
{
    m_idleTimer->start(IdleMs);
}

void HookThread::run()
{
    std::string error;
    if (!m_watcher->open(&error)) {
        qWarning() << "idle watcher:" << QString::fromStdString(error);
        return;
    }
    if (!m_watcher->hotkeyGrabbed())
        qWarning() << "idle watcher: Ctrl+Shift+A is held by another program";
    qInfo() << "SetWindowsHookEx in...";
    m_watcher->run();
    qInfo() << "HookThread exit:" << m_watcher->endReason();
}
