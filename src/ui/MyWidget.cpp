/*
 * Forwards the mouse entering and leaving as signals and paints through the widget style.
 */
#include "MyWidget.h"

#include <QPainter>
#include <QStyleOption>

MyWidget::MyWidget(QWidget *parent)
    : QWidget(parent)
{
}

void MyWidget::enterEvent(QEvent *event)
{
    emit sigMouseMoveIn();
    QWidget::enterEvent(event);
}

void MyWidget::leaveEvent(QEvent *event)
{
    emit sigMouseMoveOut();
    QWidget::leaveEvent(event);
}

void MyWidget::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    // A QWidget subclass shows its style-sheet background only if its paintEvent draws PE_Widget.
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
