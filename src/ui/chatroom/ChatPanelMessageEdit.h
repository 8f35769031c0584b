#ifndef UI_CHATROOM_CHATPANELMESSAGEEDIT_H
#define UI_CHATROOM_CHATPANELMESSAGEEDIT_H

#include <QTextEdit>

// The chat panel's message editor: decides which key press sends (sigKeyEvent) and which
// inserts a line break. It loads only images of the client's own resources and allowed data
// images, and pasted or inserted HTML is reduced to the chat's whitelist first.
class ChatPanelMessageEdit : public QTextEdit
{
    Q_OBJECT

public:
    explicit ChatPanelMessageEdit(QWidget *parent = nullptr);

    bool enterSends() const { return m_enterSends; }
    // Inserts |html| at the cursor, reduced to the whitelist, within the current paragraph.
    void insertChatHtml(const QString &html);

public slots:
    void slotChangeShortcuts(bool enterSends);

signals:
    void sigKeyEvent();
    void sigFocusInEvent();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    bool m_enterSends = false;
};

#endif
