#ifndef DELETEUSERPUSHBUTTON_H
#define DELETEUSERPUSHBUTTON_H

#include <QPushButton>

// A button that stands for one remembered user name and reports it when clicked.
class DeleteUserPushButton : public QPushButton
{
    Q_OBJECT

public:
    explicit DeleteUserPushButton(QWidget *parent = nullptr);

    void setUserName(const QString &userName) { m_userName = userName; }
    QString userName() const { return m_userName; }

signals:
    void sigClicked(const QString &userName);

public slots:
    void slotClicked();

private:
    QString m_userName;
};

#endif
