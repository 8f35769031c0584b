/*
 * Backs the abstract timer with a QTimer: the factory builds a wrapper whose calls go straight to
 * its inner timer and whose timeout signal repeats the inner one. The timer's name is ignored
 * here.
 */
#include "UiTimerFactory.h"

#include "UiTimer.h"

#include <QTimer>

namespace {

class QtUiTimer : public UiTimer
{
public:
    QtUiTimer(int intervalMs, bool singleShot, QObject *parent) : UiTimer(parent)
    {
        m_timer.setInterval(intervalMs);
        m_timer.setSingleShot(singleShot);
        connect(&m_timer, &QTimer::timeout, this, &UiTimer::timeout);
    }
    void start(int ms) override { m_timer.start(ms); }
    void start() override { m_timer.start(); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    int interval() const override { return m_timer.interval(); }
    bool isSingleShot() const override { return m_timer.isSingleShot(); }

private:
    QTimer m_timer;
};

class QtUiTimerFactory : public UiTimerFactory
{
public:
    UiTimer *createTimer(const QString &, int intervalMs, bool singleShot,
                         QObject *parent) override
    {
        return new QtUiTimer(intervalMs, singleShot, parent);
    }
};

} // namespace

UiTimerFactory *UiTimerFactory::system()
{
    // Built on the first call and shared by all callers until the process ends, so nobody may
    // delete it.
    static QtUiTimerFactory factory;
    return &factory;
}
