#ifndef SETUP_COMMON_MSGBOX_H
#define SETUP_COMMON_MSGBOX_H

#include <QDialog>
#include <QPoint>

#include <functional>

class QLabel;
class QPushButton;

// The client's frameless message box with a grade icon: one per process, filled by setInfo()
// and run with exec(), which returns Accepted for the confirm button and Rejected for cancel.
// It keeps its last title, text, icon and button placement between uses.
// The client and the setup tools share it. Once a program has named an open-log path
// (InstallLog::setOpenLogPath, done by the setup tools only) the box also shows a link
// " 查看日志" under its text that opens that file.
class MsgBox : public QDialog
{
    Q_OBJECT

public:
    enum Grade { Message = 0, Warning = 1, Error = 2 };

    // Opens a file for the user; true when it could. Tests replace it.
    using FileOpener = std::function<bool(const QString &path)>;

    // The process's message box, created with parent on the first call; later parents are
    // ignored unless reparent is set. When the parent deletes the box, the next call creates
    // a new one.
    static MsgBox *instance(QWidget *parent = nullptr, bool reparent = false);
    // Deletes the message box; the next instance() creates a new one.
    static void destroyInstance();

    // Fills the box before exec(). grade picks the icon (another value keeps the current one);
    // focus 0 focuses confirm, 1 cancel, other values leave the focus alone.
    void setInfo(const QString &title, const QString &text, int grade, bool hideCancel, int focus);

    // How OpenLog opens the log; an empty one restores the default (the desktop's handler).
    static void setFileOpener(FileOpener opener);

public slots:
    void okOperate();
    void cancelOperate();
    // Opens the open-log path; the link text is ignored. As root the file is not opened (a
    // viewer would run with root's rights): the link shows the path instead.
    void OpenLog(const QString &link);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    explicit MsgBox(QWidget *parent);
    ~MsgBox() override;

    QLabel *m_titleLabel;
    QLabel *m_iconLabel;
    QLabel *m_textLabel;
    QLabel *m_linkLabel;
    QPushButton *m_confirmButton;
    QPushButton *m_cancelButton;
};

#endif // SETUP_COMMON_MSGBOX_H
