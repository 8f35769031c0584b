#ifndef MESSAGEWIDGET_H
#define MESSAGEWIDGET_H

#include <QWidget>

class QPushButton;
class QTextEdit;
class QTimer;

// The frameless notice pop-up for new messages. It closes itself 4 s after it is created,
// never while the mouse rests on it, and 2 s after the mouse last left it. Title and text are
// shown as plain text; a text longer than kMaxTextBytes bytes of UTF-8 is shortened.
class MessageWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kShowMs = 4000;
    static constexpr int kAfterLeaveMs = 2000;
    static constexpr int kMaxTextBytes = 62;

    MessageWidget(const QString &title, const QString &text, QWidget *parent = nullptr);

    // The trimmed text, cut on a character boundary to at most kMaxTextBytes bytes of UTF-8
    // with "......." appended when anything was cut.
    static QString shortenedText(const QString &text);

public slots:
    void slotTimeOut();
    void slotBtnMsgCloseClicked();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QTextEdit *makeEdit(const char *objectName, const QRect &geometry, const QString &html);

    QTimer *m_closeTimer;
};

#endif
