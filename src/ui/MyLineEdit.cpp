/*
 * Emits its signal before QLineEdit handles the focus, so directly connected slots run first.
 */
#include "MyLineEdit.h"

MyLineEdit::MyLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
}

void MyLineEdit::focusInEvent(QFocusEvent *event)
{
    emit sigFousIn();
    QLineEdit::focusInEvent(event);
}
