#ifndef MYLABEL_H
#define MYLABEL_H

#include <QLabel>

// A label that reports presses, clicks and the mouse entering and leaving it, in place of the
// label's own handling of these events.
class MyLabel : public QLabel
{
    Q_OBJECT

public:
    explicit MyLabel(QWidget *parent = nullptr);

signals:
    void clicked();
    void mouseMoveIn();
    void mouseMoveLeave();
    void pressed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
};

#endif
