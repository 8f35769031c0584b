/*
 * Turns mouse presses, releases, entering and leaving into signals, without passing these events
 * on to QLabel.
 */
#include "MyLabel.h"

MyLabel::MyLabel(QWidget *parent)
    : QLabel(parent)
{
}

void MyLabel::mousePressEvent(QMouseEvent *)
{
    emit pressed();
}

void MyLabel::mouseReleaseEvent(QMouseEvent *)
{
    emit clicked();
}

void MyLabel::enterEvent(QEvent *)
{
    emit mouseMoveIn();
}

void MyLabel::leaveEvent(QEvent *)
{
    emit mouseMoveLeave();
}
