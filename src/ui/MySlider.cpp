/*
 * Filters the slider's own events so that a left press moves the handle straight to that height.
 */
#include "MySlider.h"

#include <QMouseEvent>
#include <QtGlobal>

MySlider::MySlider(QWidget *parent)
    : QSlider(Qt::Vertical, parent)
{
    setRange(0, 255);
    setValue(100);
    installEventFilter(this);
}

bool MySlider::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this && event->type() == QEvent::MouseButtonPress && height() > 0) {
        auto *press = static_cast<QMouseEvent *>(event);
        // The top is the maximum: (1 - y / h) of the range, exact and truncated toward zero.
        const qint64 span = qint64(maximum()) - minimum();
        // Height 200 and y 50 give 150 * 255 / 200 = 191.
        const int value = int(minimum() + (height() - press->pos().y()) * span / height());
        if (press->button() == Qt::LeftButton && value != sliderPosition()) {
            setValue(value);
            // The press is consumed here, so QSlider does not start its own handling of it.
            return true;
        }
    }
    return QSlider::eventFilter(watched, event);
}
