#include "model/GuiHandOver.h"

GuiHandOver::GuiHandOver(QObject *parent) : QObject(parent) {}

void GuiHandOver::post(std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back(std::move(task));
    if (m_scheduled)
        return;
    m_scheduled = true;
    // By name and without arguments: the event carries nothing that the tasks need. Posted
    // under the lock, so that the GUI thread, which takes the lock before it goes on, is seen
    // to come after the event was made (Qt's own queue lock is invisible to ThreadSanitizer).
    QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void GuiHandOver::drain()
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_tasks.empty()) {
                m_scheduled = false;
                return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}
