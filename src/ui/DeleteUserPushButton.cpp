/*
 * Turns the button's own click into sigClicked, carrying the name set last.
 */
#include "DeleteUserPushButton.h"

DeleteUserPushButton::DeleteUserPushButton(QWidget *parent)
    : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, &DeleteUserPushButton::slotClicked);
}

void DeleteUserPushButton::slotClicked()
{
    emit sigClicked(m_userName);
}
