#ifndef MYLINEEDIT_H
#define MYLINEEDIT_H

#include <QLineEdit>

// A line edit that announces gaining the focus.
class MyLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit MyLineEdit(QWidget *parent = nullptr);

signals:
    void sigFousIn();

protected:
    void focusInEvent(QFocusEvent *event) override;
};

#endif
