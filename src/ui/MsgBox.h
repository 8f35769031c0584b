#ifndef MSGBOX_H
#define MSGBOX_H

#include <QDialog>
#include <QPoint>

class QLabel;
class QPushButton;

// The client's frameless message box with a grade icon: one per process, filled by setInfo()
// and run with exec(), which returns Accepted for the confirm button and Rejected for cancel.
// It keeps its last title, text, icon and button placement between uses.
class MsgBox : public QDialog
{
    Q_OBJECT

public:
    enum Grade { Message = 0, Warning = 1, Error = 2 };

    // The process's message box, created with parent on the first call; later parents are
    // ignored. When the parent deletes the box, the next call creates a new one.
    static MsgBox *instance(QWidget *parent = nullptr);
    // Deletes the message box; the next instance() creates a new one.
    static void destroyInstance();

    // Fills the box before exec(). grade picks the icon (another value keeps the current one);
    // focus 0 focuses confirm, 1 cancel, other values leave the focus alone.
    void setInfo(const QString &title, const QString &text, int grade, bool hideCancel, int focus);

public slots:
    void okOperate();
    void cancelOperate();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    explicit MsgBox(QWidget *parent);
    ~MsgBox() override;

    QLabel *m_titleLabel;
    QLabel *m_iconLabel;
    QLabel *m_textLabel;
    QPushButton *m_confirmButton;
    QPushButton *m_cancelButton;
    bool m_dragging = false;
    QPoint m_dragOffset;
};

#endif
