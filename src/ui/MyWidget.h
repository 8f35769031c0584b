#ifndef MYWIDGET_H
#define MYWIDGET_H

#include <QWidget>

// A plain widget that reports the mouse entering and leaving it and draws its style-sheet
// background.
class MyWidget : public QWidget
{
    Q_OBJECT

public:
    explicit MyWidget(QWidget *parent = nullptr);

signals:
    void sigMouseMoveIn();
    void sigMouseMoveOut();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

#endif
