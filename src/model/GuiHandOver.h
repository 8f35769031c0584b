#ifndef MODEL_GUIHANDOVER_H
#define MODEL_GUIHANDOVER_H

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// Runs tasks from other threads (the signalling thread, RFB client threads) on the GUI thread,
// one after the other in the order they were posted. The room's kit events come this way, each
// task holding copies of what it reports, so that the room's Qt signals fire on the GUI thread.
//
// The queue's own lock carries the hand-over (it is what ThreadSanitizer sees; Qt's event
// queue only wakes the GUI thread and carries no data).
class GuiHandOver : public QObject
{
    Q_OBJECT

public:
    explicit GuiHandOver(QObject *parent = nullptr);

    // Any thread.
    void post(std::function<void()> task);

private:
    Q_INVOKABLE void drain();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks; // guarded by m_mutex
    bool m_scheduled = false;                  // guarded by m_mutex
};

#endif
