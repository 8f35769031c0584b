#ifndef CHATROOM_H
#define CHATROOM_H

#include "../WindowServices.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

class ChatPanel;
class ChatroomImpl;
class DisplayPanel;
class FileSharePanel;
class MemberListPanel;
class PanelShareView;
class QLabel;
class QPushButton;
class QTimer;
class SettingWidget;

// The main window's page for the open meeting room, made once and reused for every room: the
// display, member, chat and file-share panels, a header with the greeting and the window
// buttons, the area at the top left that holds the home page's web view while a room is open
// (it slides between two heights under a handle), and two short notices. It wires the panels
// to one another and, for each room, to the room model; the room model's end clears it.
class Chatroom : public QWidget
{
    Q_OBJECT

public:
    static constexpr int AreaWidth = 677;
    static constexpr int AreaCollapsed = 102;
    static constexpr int AreaExpanded = 582;
    static constexpr int SlideStep = 20;
    static constexpr int SlideTickMs = 1;
    static constexpr int NoticeMs = 3000;

    explicit Chatroom(const WindowServices &services, QWidget *parent = nullptr);
    ~Chatroom() override;

    void setRoomId(const QString &roomId) { m_roomId = roomId; }
    QString roomId() const { return m_roomId; }
    // Takes the home page's web view into the web-page area.
    void setHomeView(QWidget *view);
    QWidget *homeView() const { return m_homeView; }
    // Empties the chat, the member list and the display panel; the room model's end calls it.
    void ClearContent();
    // Connects |room| and the panels both ways, before the room is entered. The connections
    // go with the room.
    void attachRoom(ChatroomImpl *room);

    ChatPanel *chatPanel() const { return m_chat; }
    DisplayPanel *displayPanel() const { return m_display; }
    MemberListPanel *memberListPanel() const { return m_members; }
    FileSharePanel *fileSharePanel() const { return m_fileShare; }
    PanelShareView *panelShareView() const;
    // The running slide and notice timers; null when idle.
    QTimer *showTimer() const { return m_showTimer; }
    QTimer *hideTimer() const { return m_hideTimer; }
    QTimer *payNoticeTimer() const { return m_payTimer; }
    QTimer *commentNoticeTimer() const { return m_commentTimer; }

signals:
    void sigGoHome();
    void sigBtnChatroomMinClicked();
    void sigBtnChatroomCloseClicked();
    void sigBtnEndDialog();
    void sigSetMemberIcon(const QString &userId, const QIcon &icon, const QString &nickname);
    void sigGetMemberIcon(const QString &userId);

public slots:
    void slotBtnGoBackClicked();
    void slotBtnEndDialogClicked();
    void slotBtnChatroomMinClicked();
    void slotBtnChatroomCloseClicked();
    void slotBtnDealPullToggled(bool expand);
    void slotShowTimeOut();
    void slotHideTimeOut();
    void slotFileSharePanelShow(bool show);
    void slotShowWebPage(bool expand, int kind);
    void slotPayFinishedTimeOut();
    void slotCommentFinishedTimeOut();
    void slotNewFileShared(const QString &meetingid, const QString &uploader,
                           const QString &filename);

private:
    // One step of the web-page area towards |target|; false once it is there.
    bool slideTowards(int target);
    QTimer *runTimer(QTimer *&timer, int ms, void (Chatroom::*onTimeout)());
    static void dropTimer(QTimer *&timer);
    void closeSettings();
    SettingWidget *settingWidget() const;

    const WindowServices m_services;
    QString m_roomId;
    QPointer<QWidget> m_homeView;
    QTimer *m_showTimer = nullptr;
    QTimer *m_hideTimer = nullptr;
    QTimer *m_payTimer = nullptr;
    QTimer *m_commentTimer = nullptr;

    QWidget *m_header;
    QLabel *m_greeting;
    QLabel *m_orderContainer;
    QPushButton *m_btnOrderPull;
    DisplayPanel *m_display;
    MemberListPanel *m_members;
    ChatPanel *m_chat;
    FileSharePanel *m_fileShare;
    QWidget *m_payAlert;
    QWidget *m_commentAlert;
};

#endif
