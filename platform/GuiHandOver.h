#ifndef PLATFORM_GUIHANDOVER_H
#define PLATFORM_GUIHANDOVER_H

#include "platform/Mailbox.h"

#include <QObject>

#include <functional>

class QSocketNotifier;

// Runs tasks from other threads (the signalling thread, RFB client threads, video threads) on
// the GUI thread, one after the other in the order they were posted. The room's kit events come
// this way, each task holding copies of what it reports, so that the room's Qt signals fire on
// the GUI thread.
//
// No Qt call is made on the posting thread: the tasks wait in a mailbox under a standard mutex
// and an eventfd wakes the GUI thread. Qt's own posted-event list is guarded by locks that
// ThreadSanitizer cannot see, so a hand-over through it would show as races inside Qt (and
// hide any real one behind them).
//
// Made and deleted on the GUI thread; tasks posted after it went are dropped.
class GuiHandOver : public QObject
{
    Q_OBJECT

public:
    explicit GuiHandOver(QObject *parent = nullptr);
    ~GuiHandOver() override;

    // Any thread.
    void post(std::function<void()> task);

private:
    void drain();

    Mailbox<std::function<void()>> m_mailbox;
    QSocketNotifier *m_notifier;
};

#endif
