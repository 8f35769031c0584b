#ifndef UITIMERFACTORY_H
#define UITIMERFACTORY_H

#include <QString>

class QObject;
class UiTimer;

// Makes the timers of the windows. Each timer is named for what it serves ("idle",
// "xmppReconnect", ...), so that a test's factory can hand out timers it fires itself.
class UiTimerFactory
{
public:
    virtual ~UiTimerFactory() = default;

    // A stopped timer owned by parent.
    virtual UiTimer *createTimer(const QString &name, int intervalMs, bool singleShot,
                                 QObject *parent) = 0;

    // The program's factory: QTimers. Process-wide.
    static UiTimerFactory *system();
};

#endif
