#ifndef MYSLIDER_H
#define MYSLIDER_H

#include <QSlider>

// A vertical slider from 0 to 255 (starting at 100) whose handle jumps to the point a left
// click lands on; a click at the handle's current value drags as usual.
class MySlider : public QSlider
{
    Q_OBJECT

public:
    explicit MySlider(QWidget *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

#endif
