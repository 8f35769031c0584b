#include "ChatPanel.h"

#include <QTextEdit>

ChatPanel::ChatPanel(const WindowServices &, QWidget *parent) : QWidget(parent)
{
    setFixedSize(318, 536);
    m_content = new QTextEdit(this);
    m_content->setObjectName("ChatContent");
    m_content->setGeometry(10, 33, 308, 345);
    m_content->setReadOnly(true);
}

void ChatPanel::clearContent()
{
    m_content->clear();
}

void ChatPanel::slotNotifyChatroomMessageFromHome(const QString &text)
{
    m_content->append(text);
}

void ChatPanel::slotNotifyUserStateChanged(const QString &text)
{
    m_content->append(text);
}
