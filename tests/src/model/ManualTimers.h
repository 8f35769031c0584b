/*
 * Provides model timers that keep no time: start() and stop() only flip a flag, and the callback
 * runs inside the test's own call to fire(). The models own the timers, while a map keyed
 * "owner/name" lets the test reach them. A timer removes its key when it is destroyed, so this
 * factory must outlive the timers it made.
 */
#ifndef TESTS_SRC_MODEL_MANUALTIMERS_H
#define TESTS_SRC_MODEL_MANUALTIMERS_H

#include "model/TimerFactory.h"

#include <QMap>
#include <QString>

#include <functional>

// Timers that fire only when the test fires them: fire("bob", "mediaReconnect") runs that
// timer's callback if it is running.
class ManualTimers : public TimerFactory
{
public:
    // The unnamed int is ignored, so a test can't check a timer's interval here.
    std::unique_ptr<ModelTimer> makeTimer(const QString &owner, const QString &name, int,
                                          std::function<void()> onTimeout) override
    {
        auto timer = std::make_unique<Timer>(this, owner + "/" + name, std::move(onTimeout));
        m_timers.insert(owner + "/" + name, timer.get());
        return timer;
    }

    bool active(const QString &owner, const QString &name) const
    {
        // A name that was never made, or whose timer is gone, yields null and counts as not
        // running.
        const Timer *t = m_timers.value(owner + "/" + name);
        return t && t->isActive();
    }
    // False when the timer is not running.
    bool fire(const QString &owner, const QString &name)
    {
        Timer *t = m_timers.value(owner + "/" + name);
        if (!t || !t->isActive())
            return false;
        // Cleared before the callback runs, so that a callback which calls start() again leaves
        // the timer running; clearing it afterwards would undo that.
        t->m_active = false;
        t->m_onTimeout();
        return true;
    }

private:
    class Timer : public ModelTimer
    {
    public:
        Timer(ManualTimers *owner, QString key, std::function<void()> onTimeout)
            : m_owner(owner), m_key(std::move(key)), m_onTimeout(std::move(onTimeout))
        {
        }
        ~Timer() override { m_owner->m_timers.remove(m_key); }
        void start() override { m_active = true; }
        void stop() override { m_active = false; }
        bool isActive() const override { return m_active; }

        ManualTimers *const m_owner;
        const QString m_key;
        std::function<void()> m_onTimeout;
        bool m_active = false;
    };

    QMap<QString, Timer *> m_timers;
};

#endif
