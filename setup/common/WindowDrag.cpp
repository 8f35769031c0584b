/*
 * Watches a window's mouse events and moves the window along while a left-button drag lasts.
 */
#include "setup/common/WindowDrag.h"

#include <QMouseEvent>
#include <QWidget>

WindowDrag::WindowDrag(QWidget *window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
}

bool WindowDrag::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_dragging = true;
            // With the pointer at 500,300 and the window at 450,280 the offset is 50,20; moving
            // the pointer to 510,300 puts the window at 460,280.
            m_offset = mouse->globalPos() - m_window->pos();
        }
        break;
    }
    case QEvent::MouseMove:
        if (m_dragging)
            m_window->move(static_cast<QMouseEvent *>(event)->globalPos() - m_offset);
        break;
    case QEvent::MouseButtonRelease:
        // Releasing whichever button ends the drag.
        m_dragging = false;
        break;
    default:
        break;
    }
    return false;
}
