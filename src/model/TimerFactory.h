#ifndef MODEL_TIMERFACTORY_H
#define MODEL_TIMERFACTORY_H

#include "model/ModelTimer.h"

#include <QString>

#include <functional>
#include <memory>

// Makes the member models' timers: the program's are Qt timers (QtTimerFactory), the tests'
// fire when the test says so. |name| tells the timers of one model apart ("desktopReconnect",
// "mediaReconnect", "desktopConnectingWait", "mediaConnectingWait"); |owner| is the member's
// nick. GUI thread.
class TimerFactory
{
public:
    virtual ~TimerFactory() = default;
    virtual std::unique_ptr<ModelTimer> makeTimer(const QString &owner, const QString &name,
                                                  int intervalMs,
                                                  std::function<void()> onTimeout) = 0;
};

#endif
