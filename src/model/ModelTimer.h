#ifndef MODEL_MODELTIMER_H
#define MODEL_MODELTIMER_H

// A single-shot timer of a member model. Made by a TimerFactory; its callback runs on the
// GUI thread. Tests fire their timers by hand instead of waiting.
class ModelTimer
{
public:
    virtual ~ModelTimer() = default;
    // (Re)starts the timer with its interval.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

#endif
