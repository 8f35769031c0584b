#ifndef CHATPANEL_H
#define CHATPANEL_H

#include "../WindowServices.h"

#include <QIcon>
#include <QString>
#include <QWidget>

class QTextEdit;

// The chat column of the room window. This stand-in keeps only the interface that the room
// window and the main window connect to; its conversation view shows the system and state
// lines as plain text.
class ChatPanel : public QWidget
{
    Q_OBJECT

public:
    explicit ChatPanel(const WindowServices &services, QWidget *parent = nullptr);

    void applyPreferences() {}
    void clearContent();

signals:
    void sigSendChatMessage(const QString &html);
    void sigNotifyDisplayPanelHideWidget();
    void sigNotifySetPreferencesToWeb(const QString &type, const QString &key,
                                      const QString &value);
    void sigNotifyNumOfChatroomReceivedMsg();
    void sigScreenShotRequested();

public slots:
    void slotNotifyChatPanelMessageReceived(quintptr, const QString &, const QString &,
                                            const QString &) {}
    void slotNotifyChatMemEntered(bool, const QString &) {}
    void slotSetRoomMemberMap(const QString &, const QIcon &, const QString &) {}
    void slotGetChatLog(const QString &, const QString &, const QString &) {}
    void slotChatLogFinished() {}
    void slotNotifyChatroomMessageFromHome(const QString &text);
    void slotNotifyUserStateChanged(const QString &text);
    void slotSetNickName(const QString &) {}
    void slotChatContentFocusIn() {}
    void slotChatPanelHideWidget() {}
    void slotAddScreenshotToTextEdit(const QString &) {}

private:
    QTextEdit *m_content;
};

#endif
