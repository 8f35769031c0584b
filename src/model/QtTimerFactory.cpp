/*
 * Wraps a QTimer as a ModelTimer and hands it to the caller, who owns it.
 */
#include "model/QtTimerFactory.h"

#include <QTimer>

namespace {

class QtModelTimer : public ModelTimer
{
public:
    QtModelTimer(int intervalMs, std::function<void()> onTimeout)
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(intervalMs);
        // The connection ends with m_timer, so deleting the model timer also drops the callback;
        // whatever the callback captures must live at least that long.
        QObject::connect(&m_timer, &QTimer::timeout, std::move(onTimeout));
    }
    void start() override { m_timer.start(); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace

// The owner and the name are ignored here; only the interval, in milliseconds, and the callback
// shape the timer.
std::unique_ptr<ModelTimer> QtTimerFactory::makeTimer(const QString &, const QString &,
                                                      int intervalMs,
                                                      std::function<void()> onTimeout)
{
    return std::make_unique<QtModelTimer>(intervalMs, std::move(onTimeout));
}
