#ifndef VELMAR_H
#define VELMAR_H

#include "WindowServices.h"
#include "model/RoomOptions.h"

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

#include <memory>

class ApplicationDesktopFactory;
class Chatroom;
class ChatroomImpl;
class CloseTipsWidget;
class DesktopViewWindowFactory;
class HookThread;
class MsgBox;
class NamedLock;
class QAction;
class QMenu;
class TipsSound;
class UiTimer;
class VelmarHome;

// The client's frameless main window, from a successful login to the end of the run: the
// home page, the tray icon with its menu, the user's presence posts, the XMPP login with its
// retries, a lost connection and a forced offline, the idle watch and what closing means.
//
// Presence codes: "0" offline, "1" free, "2" busy, "3" do not disturb, "4" away. Ten minutes
// without input while free posts "4"; the next input posts "1".
//
// Everything runs on the GUI thread; the hook thread's reports arrive queued.
class Velmar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int XmppRetryMs = 10000;
    static constexpr int PageReadyMs = 3000;
    static constexpr int BlinkMs = 500;

    // clientLock: the one-client-per-user lock that start-up holds; released only before a
    // restart after a forced offline. May be null (nothing to release).
    Velmar(const WindowServices &services, NamedLock *clientLock, QWidget *parent = nullptr);
    ~Velmar() override;

    // Builds the tray, the timers, the pages and the hook thread, then starts the XMPP login.
    bool init();

    // After a successful login (the login check went through services.glue, so its network
    // manager holds the session cookie, and setUserInfo/setLoginAnswer were called): builds
    // the main window over |services|, shows it and runs the event loop. The result is the
    // loop's exit code. On a forced offline the window's end releases |clientLock| and starts
    // the program again (its own file, no arguments).
    static int runAfterLogin(const WindowServices &services, NamedLock *clientLock);

    // Gives the controller the factory of the rooms that this window shows: ChatroomImpl
    // over |options|, whose views of shared desktops live in the room page's render area and
    // whose shared desktop is the X screen; each room is connected to the room page and this
    // window before it is entered. The window takes the factory back when it goes.
    void enableRooms(RoomOptions options);

    // Posts a presence code to the web service; the answer is not read.
    void postUserStatus(const QString &code);

    QString status() const { return m_status; }
    bool isLoggedIn() const { return m_loggedIn; }
    bool isInRoom() const { return m_inRoom; }
    bool isForcedOffline() const { return m_forcedOffline; }
    bool isHiddenToTray() const { return m_hiddenToTray; }
    VelmarHome *home() const { return m_home; }
    Chatroom *chatroom() const { return m_chatroom; }
    HookThread *hookThread() const { return m_hookThread; }
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }
    TipsSound *sound() const { return m_sound; }
    QAction *statusAction(const QString &code) const;

    // Ctrl+Shift+A works again (the screenshot tool has closed).
    static void rearmScreenshotHotkey();

signals:
    void sigNotifyChatroomHideWidget();
    void sigStartScreenshot();
    void sigHookCaptured();
    void sigSetUserStatus(const QString &code);

public slots:
    void slotLoginComplete(bool ok);
    void slotConnectionBreakdown(int channel);
    void slotForceToClosed();
    void slotXMPPConnect();
    void slotXMPPLoginTimeout();
    void slotEnterChatroom(const QString &roomId);
    void slotVelmarEndDialog();
    void slotGoChatroom();
    void slotGoHome();
    void slotHomeReady();
    void slotChatroomReady();
    void slotHideVelmar(bool hide);
    void slotIsCloseApp();
    void slotExitApp(bool exit, bool showPrompt);
    void slotBtnMinClicked();
    void slotMenuExit();
    void slotShowNormal();
    void slotIconActivated(QSystemTrayIcon::ActivationReason reason);
    void slotUpdateIcon();
    void slotVelmarMsgTipsFromChatroom();
    void slotVelmarMsgTipsFromVelmarHome(const QString &text);
    void slotSetSound(bool on);
    void slotStartScreenshot();
    void slotSetUserStatus(const QString &code);
    void slotStatusTimeTimeOut();
    void slotFreeActionTriggered();
    void slotBusyActionTriggered();
    void slotDonotActionTriggered();
    void slotAwayActionTriggered();
    void slotOfflineActionTriggered();
    // The hook thread saw input / Ctrl+Shift+A.
    void slotActivity();
    void slotHotkey();

protected:
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool createTray();
    void createPages();
    void exitApp(bool hideFirst);
    void hideToTray();
    void bringToFront();
    void startBlinking();
    void tipsSound();
    void chooseStatus(QAction *action, const QString &code);
    void attachRoom(ChatroomImpl *room);
    // Leaves |room| when it is still the open one.
    void leaveRoom(const QPointer<ChatroomImpl> &room);

    const WindowServices m_services;
    NamedLock *const m_clientLock;
    MsgBox *m_msgBox = nullptr;
    VelmarHome *m_home = nullptr;
    Chatroom *m_chatroom = nullptr;
    std::unique_ptr<ApplicationDesktopFactory> m_desktopFactory;
    std::unique_ptr<DesktopViewWindowFactory> m_desktopViews;
    HookThread *m_hookThread = nullptr;
    QSystemTrayIcon *m_trayIcon = nullptr;
    QMenu *m_trayMenu = nullptr;
    QAction *m_showAction = nullptr;
    QAction *m_exitAction = nullptr;
    QAction *m_freeAction = nullptr;
    QAction *m_busyAction = nullptr;
    QAction *m_donotAction = nullptr;
    QAction *m_awayAction = nullptr;
    QAction *m_offlineAction = nullptr;
    CloseTipsWidget *m_closeTips = nullptr;
    UiTimer *m_homeReadyTimer = nullptr;
    UiTimer *m_roomReadyTimer = nullptr;
    UiTimer *m_reconnectTimer = nullptr;
    UiTimer *m_loginTimeoutTimer = nullptr;
    UiTimer *m_blinkTimer = nullptr;
    QPoint m_dragOrigin;
    bool m_dragging = false;
    bool m_inRoom = false;
    bool m_loggedIn = false;
    bool m_homeReadyPending = false;
    bool m_roomReadyPending = false;
    bool m_pagesBuilt = false;
    bool m_exitOnClose = false;
    bool m_showClosePrompt = false;
    bool m_hiddenToTray = false;
    bool m_soundOn = true;
    TipsSound *m_sound = nullptr;
    bool m_blinkConnected = false;
    bool m_forcedOffline = false;
    int m_blinkCounter = 0;
    QString m_status = "1";
};

// Shows and raises the main window; any thread (the work is queued to the GUI thread).
void activateMainWindow();

#endif
