/*
 * Replaces real timers with ones that run only on a test's command: the factory hands them out and
 * remembers them by name, and the test looks one up and fires it.
 */
#ifndef TESTS_SRC_UI_MANUALUITIMERS_H
#define TESTS_SRC_UI_MANUALUITIMERS_H

#include "ui/UiTimerFactory.h"
#include "ui/UiTimer.h"

#include <QMap>
#include <QPointer>
#include <QString>

#include <gtest/gtest.h>

// A timer that only the test fires.
class ManualTimer : public UiTimer
{
public:
    ManualTimer(int intervalMs, bool singleShot, QObject *parent)
        : UiTimer(parent), m_interval(intervalMs), m_singleShot(singleShot)
    {
    }
    void start(int ms) override
    {
        m_interval = ms;
        // Counted once, in the overload below.
        start();
    }
    void start() override
    {
        m_active = true;
        // Restarting an active timer counts too.
        ++m_starts;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    int interval() const override { return m_interval; }
    bool isSingleShot() const override { return m_singleShot; }
    int starts() const { return m_starts; }

    // What the event loop would do when the interval has passed.
    void fire()
    {
        ASSERT_TRUE(m_active) << "fired a stopped timer";
        // Cleared before the signal, so a slot sees the timer stopped and may start it again
        // without that being undone.
        if (m_singleShot)
            m_active = false;
        emit timeout();
    }

private:
    int m_interval;
    bool m_singleShot;
    bool m_active = false;
    int m_starts = 0;
};

class ManualUiTimerFactory : public UiTimerFactory
{
public:
    UiTimer *createTimer(const QString &name, int intervalMs, bool singleShot,
                         QObject *parent) override
    {
        auto *timer = new ManualTimer(intervalMs, singleShot, parent);
        // A later timer of the same name replaces the earlier one here.
        m_timers[name] = timer;
        return timer;
    }
    // Null for an unknown name or a timer already destroyed.
    ManualTimer *operator[](const QString &name) const { return m_timers.value(name).data(); }

private:
    QMap<QString, QPointer<ManualTimer>> m_timers;
};

#endif
