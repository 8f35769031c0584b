/*
 * Declares the factory that turns an interval and a callback into a ModelTimer, passing its
 * ownership to the caller.
 */
#ifndef MODEL_QTTIMERFACTORY_H
#define MODEL_QTTIMERFACTORY_H

#include "model/TimerFactory.h"

// Single-shot QTimers on the GUI thread.
class QtTimerFactory : public TimerFactory
{
public:
    std::unique_ptr<ModelTimer> makeTimer(const QString &owner, const QString &name,
                                          int intervalMs,
                                          std::function<void()> onTimeout) override;
};

#endif
