#include "platform/GuiHandOver.h"

#include <QPointer>
#include <QSocketNotifier>

GuiHandOver::GuiHandOver(QObject *parent)
    : QObject(parent),
      m_notifier(new QSocketNotifier(m_mailbox.fd(), QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &GuiHandOver::drain);
}

GuiHandOver::~GuiHandOver()
{
    m_mailbox.close();
}

void GuiHandOver::post(std::function<void()> task)
{
    m_mailbox.post(std::move(task));
}

void GuiHandOver::drain()
{
    // A task may post again (or run a nested event loop that drains): what it posts wakes the
    // notifier anew and runs in a later round, after the tasks taken here. A task that ends the
    // room deletes this object: the tasks after it are dropped with it.
    const QPointer<GuiHandOver> self(this);
    for (std::function<void()> &task : m_mailbox.take()) {
        if (!self)
            return;
        task();
    }
}
