#ifndef SETUP_COMMON_WINDOWDRAG_H
#define SETUP_COMMON_WINDOWDRAG_H

#include <QObject>
#include <QPoint>

class QWidget;

// Lets a frameless window be dragged by a left press anywhere that reaches it: the offset
// between the pointer and the window is taken at each press and kept while the pointer moves.
// The window still sees every event (the filter never eats one). Owned by the window.
class WindowDrag : public QObject
{
public:
    explicit WindowDrag(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_window;
    bool m_dragging = false;
    QPoint m_offset;
};

#endif
