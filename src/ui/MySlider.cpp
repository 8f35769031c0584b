#include "MySlider.h"

#include <QMouseEvent>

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
        // The top is the maximum; the fraction is taken in floating point, then truncated.
        const double fromBottom = 1.0 - double(press->pos().y()) / height();
        const int value = minimum() + int(fromBottom * (maximum() - minimum()));
        if (press->button() == Qt::LeftButton && value != sliderPosition()) {
            setValue(value);
            return true;
        }
    }
    return QSlider::eventFilter(watched, event);
}
