// The kit's headers come first: Qt's keyword macros would break them.
#include "kit/base/logging.h"
#include "model/ChatroomImpl.h"

#include "Velmar.h"

#include "CloseTipsWidget.h"
#include "DesktopOpener.h"
#include "HookThread.h"
#include "MessageWidget.h"
#include "MsgBox.h"
#include "PageMessages.h"
#include "TipsSound.h"
#include "ProgramStartup.h"
#include "UiTimerFactory.h"
#include "UiTimer.h"
#include "VelmarHome.h"
#include "VelmarHomeWebView.h"
#include "chatroom/ChatPanel.h"
#include "chatroom/Chatroom.h"
#include "chatroom/DesktopViewWindowFactory.h"
#include "chatroom/DisplayPanel.h"
#include "chatroom/PanelShareView.h"
#include "chatroom/ScreenShot.h"
#include "rfb/desktop/ApplicationDesktopFactory.h"
#include "controller/JingleGlue.h"
#include "model/VelmarConfig.h"
#include "platform/DataDirectory.h"
#include "platform/NamedLock.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QUrlQuery>

#include <atomic>

namespace {

// The main window while it exists; written and read on the GUI thread only.
QPointer<Velmar> g_mainWindow;
// Ctrl+Shift+A may start a screenshot.
std::atomic<bool> g_screenshotHotkeyArmed{true};

// The two status codes that change without the user's choice: idle time turns "1" into "4", and
// activity turns "4" back into "1".
const char StatusFree[] = "1";
const char StatusAway[] = "4";

// The tray's picture: a boat-blue disc with the program's initial.
QIcon programIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(40, 120, 190));
    painter.setPen(Qt::NoPen);
    // The 30-pixel disc starts at 1 and so leaves a one-pixel margin in the 32-pixel picture for
    // its smoothed edge.
    painter.drawEllipse(1, 1, 30, 30);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(18);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, "V");
    return QIcon(pixmap);
}

// A fully transparent picture of the same size as programIcon(); slotUpdateIcon() alternates the
// two to make the tray icon blink.
QIcon emptyIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    return QIcon(pixmap);
}

} // namespace

// Sets up only the window itself, the style sheet, the message box and the sound. The tray, pages,
// timers and connections come from init(), which must succeed before the window is shown, since
// handlers such as closeEvent() use m_home unchecked.
Velmar::Velmar(const WindowServices &services, NamedLock *clientLock, QWidget *parent)
    : QWidget(parent), m_services(services), m_clientLock(clientLock)
{
    setWindowIcon(programIcon());
    // Without a system frame there is no title bar to drag, so the mouse handlers below move the
    // window.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    raise();
    setWindowOpacity(0.99);
    resize(998, 715);
    const QRect screen = QApplication::primaryScreen()->geometry();
    // Centres the window: on a 1920 x 1080 screen it goes to (461, 182).
    move((screen.width() - 998) / 2, (screen.height() - 715) / 2);
    QFile styleSheet(getDataDirectory() + "Config/velmar.qss");
    if (styleSheet.open(QIODevice::ReadOnly)) {
        // The same text again would only polish every widget anew.
        const QString text = ProgramStartup::styleSheetText(styleSheet.readAll());
        if (text != qApp->styleSheet())
            qApp->setStyleSheet(text);
    }
    m_msgBox = MsgBox::instance(this);
    m_sound = new TipsSound(QCoreApplication::applicationDirPath() + "/sound/tips.wav", this);
}

// Takes the window apart in a fixed order: first everything that could call into it, then the
// pages, then the controller's connection, and last the message box. After a forced logout it also
// tells the user and starts the program again.
Velmar::~Velmar()
{
    if (g_mainWindow == this)
        g_mainWindow = nullptr;
    // Nothing may reach the half-gone window while the message box below runs its own loop:
    // neither the controller's queued reports nor the timers.
    disconnect(m_services.glue, nullptr, this, nullptr);
    // disconnect() only stops new signals; calls already queued for this window would still be
    // delivered, so they are removed as well.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    // Deleting a null pointer does nothing, so this also holds for timers that were never made.
    for (UiTimer *timer : {m_homeReadyTimer, m_roomReadyTimer, m_reconnectTimer,
                           m_loginTimeoutTimer, m_blinkTimer})
        delete timer;
    m_homeReadyTimer = m_roomReadyTimer = m_reconnectTimer = m_loginTimeoutTimer = nullptr;
    m_blinkTimer = nullptr;
    // The watcher stops and its thread is joined before the object goes.
    delete m_hookThread;
    m_hookThread = nullptr;
    delete m_trayIcon;
    m_trayIcon = nullptr;
    delete m_home;
    m_home = nullptr;
    m_services.glue->shutdown();
    // Its rooms would be made over this window's parts.
    m_services.glue->setRoomFactory(nullptr);
    if (m_forcedOffline) {
        MsgBox *box = MsgBox::instance(this);
        box->setInfo(QStringLiteral("系统消息"), QStringLiteral("<p>您的账号已经在其他地方登录</p></br>"),
                     MsgBox::Message, true, 0);
        // Blocks in its own event loop until the user answers; only then is the lock given up and
        // the program started anew.
        box->exec();
        MsgBox::destroyInstance();
        // The new client must be able to take the lock.
        if (m_clientLock)
            m_clientLock->release();
        m_services.opener->startProgram(QCoreApplication::applicationFilePath(), {});
    } else {
        MsgBox::destroyInstance();
    }
}

// Builds the window in the order its parts depend on each other: the tray with the blink timer,
// the page timers, the pages, the input watcher, and the controller's signals. The login starts
// last, because its answer uses the timers and m_home.
bool Velmar::init()
{
    if (!createTray())
        return false;
    // From here on activateMainWindow() can find the window.
    g_mainWindow = this;

    UiTimerFactory *timers = m_services.timers;
    // The two page timers are fallbacks: a page that does not report itself ready within
    // PageReadyMs is shown all the same, because the timer and the page's signal lead to the same
    // slot.
    m_homeReadyTimer = timers->createTimer("homeReady", PageReadyMs, true, this);
    m_roomReadyTimer = timers->createTimer("roomReady", PageReadyMs, true, this);
    m_reconnectTimer = timers->createTimer("xmppReconnect", XmppRetryMs, true, this);
    m_loginTimeoutTimer = timers->createTimer("xmppLoginTimeout", XmppRetryMs, true, this);
    connect(m_homeReadyTimer, &UiTimer::timeout, this, &Velmar::slotHomeReady);
    connect(m_roomReadyTimer, &UiTimer::timeout, this, &Velmar::slotChatroomReady);
    connect(m_reconnectTimer, &UiTimer::timeout, this, &Velmar::slotXMPPConnect);
    connect(m_loginTimeoutTimer, &UiTimer::timeout, this, &Velmar::slotXMPPLoginTimeout);

    createPages();

    m_hookThread = new HookThread(m_services.timers, m_services.inputDisplay,
                                  m_services.idlePollMs, this);
    connect(m_hookThread->idleTimer(), &UiTimer::timeout, this, &Velmar::slotStatusTimeTimeOut);
    connect(m_hookThread, &HookThread::sigActivity, this, &Velmar::slotActivity);
    connect(m_hookThread, &HookThread::sigHotkey, this, &Velmar::slotHotkey);
    connect(this, &Velmar::sigHookCaptured, m_hookThread, &HookThread::slotHookCaptured);
    connect(this, &Velmar::sigSetUserStatus, this, &Velmar::slotSetUserStatus);
    connect(this, &Velmar::sigStartScreenshot, this, &Velmar::slotStartScreenshot);
    m_hookThread->start(QThread::InheritPriority);

    JingleGlue *glue = m_services.glue;
    connect(glue, &JingleGlue::sigLoginComplete, this, &Velmar::slotLoginComplete);
    connect(glue, &JingleGlue::sigConnectionBreakdown, this, &Velmar::slotConnectionBreakdown);
    connect(glue, &JingleGlue::sigForceToClosed, this, &Velmar::slotForceToClosed);

    // Starts the first login attempt only after the signals are connected, so that its answer
    // cannot be missed.
    slotXMPPConnect();
    return true;
}

// Runs the window for one login and returns the event loop's exit code, or 0 when init() fails.
int Velmar::runAfterLogin(const WindowServices &services, NamedLock *clientLock)
{
    int code = 0;
    {
        // The inner scope destroys the window before the code is returned, so the destructor's
        // message and restart after a forced logout happen while the QApplication still exists.
        Velmar window(services, clientLock);
        if (!window.init())
            return 0;
        // Needs the pages that init() made, and installs the room factory before the event loop
        // starts to deliver their signals.
        window.enableRooms(ChatroomImpl::optionsFrom(*services.config));
        window.show();
        code = QApplication::exec();
    }
    return code;
}

bool Velmar::createTray()
{
    // Both choices are read once here; later answers in the close prompt reach these members
    // through slotExitApp().
    m_exitOnClose = m_services.config->getCloseTipsIsExit();
    m_showClosePrompt = m_services.config->getCloseTipsIsShow();

    m_trayMenu = new QMenu(this);
    m_showAction = new QAction(QStringLiteral("显示"), this);
    connect(m_showAction, &QAction::triggered, this, &Velmar::slotShowNormal);
    m_trayMenu->addAction(m_showAction);
    m_trayMenu->addSeparator();
    // The status menu.
    m_freeAction = new QAction(QStringLiteral("空闲"), this);
    m_busyAction = new QAction(QStringLiteral("忙碌"), this);
    m_donotAction = new QAction(QStringLiteral("请勿打扰"), this);
    m_awayAction = new QAction(QStringLiteral("离开"), this);
    m_offlineAction = new QAction(QStringLiteral("离线"), this);
    connect(m_freeAction, &QAction::triggered, this, &Velmar::slotFreeActionTriggered);
    connect(m_busyAction, &QAction::triggered, this, &Velmar::slotBusyActionTriggered);
    connect(m_donotAction, &QAction::triggered, this, &Velmar::slotDonotActionTriggered);
    connect(m_awayAction, &QAction::triggered, this, &Velmar::slotAwayActionTriggered);
    connect(m_offlineAction, &QAction::triggered, this, &Velmar::slotOfflineActionTriggered);
    for (QAction *action :
         {m_freeAction, m_busyAction, m_donotAction, m_awayAction, m_offlineAction})
        m_trayMenu->addAction(action);
    m_trayMenu->addSeparator();
    m_exitAction = new QAction(QStringLiteral("退出"), this);
    connect(m_exitAction, &QAction::triggered, this, &Velmar::slotMenuExit);
    m_trayMenu->addAction(m_exitAction);

    // A repeating timer that is left stopped and unconnected; startBlinking() connects it on first
    // use.
    m_blinkTimer = m_services.timers->createTimer("blink", BlinkMs, false, this);

    m_trayIcon = new QSystemTrayIcon(programIcon(), this);
    m_trayIcon->setToolTip(QStringLiteral("墨舟"));
    m_trayIcon->setContextMenu(m_trayMenu);
    m_trayIcon->setVisible(true);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &Velmar::slotIconActivated);
    return true;
}

// Creates the home page and the room page as children of this window and connects them. Signals
// pass through the window or go straight from page to page, so the two pages need not know each
// other. The room page starts hidden.
void Velmar::createPages()
{
    m_home = new VelmarHome(m_services, this);
    m_home->move(0, 29);
    m_chatroom = new Chatroom(m_services, this);
    m_chatroom->move(0, 0);
    m_chatroom->hide();
    ChatPanel *chat = m_chatroom->chatPanel();
    DisplayPanel *display = m_chatroom->displayPanel();
    connect(m_home, &VelmarHome::sigEnterChatroom, this, &Velmar::slotEnterChatroom);
    connect(m_home, &VelmarHome::sigGoChatroom, this, &Velmar::slotGoChatroom);
    connect(m_home, &VelmarHome::sigBtnCloseClicked, this, &Velmar::slotIsCloseApp);
    connect(m_home, &VelmarHome::sigBtnMinClicked, this, &Velmar::slotBtnMinClicked);
    // The ready signals share their slots with the fallback timers made in init(); the pending
    // flags let only the first of the two act.
    connect(m_home, &VelmarHome::sigHomeReady, this, &Velmar::slotHomeReady);
    connect(m_home, &VelmarHome::sigChatroomReady, this, &Velmar::slotChatroomReady);
    connect(m_home, &VelmarHome::sigShowNormal, this, &Velmar::slotShowNormal);
    // Both notice signals end in the same slot, which decides by the notice's level what the user
    // gets to see.
    connect(m_home, &VelmarHome::sigNotifyChatroomMsgTipsFromWeb, this,
            &Velmar::slotVelmarMsgTipsFromVelmarHome);
    connect(m_home, &VelmarHome::sigNotifyVelmarMsgTips, this,
            &Velmar::slotVelmarMsgTipsFromVelmarHome);

    // The room page and its panels.
    connect(this, &Velmar::sigNotifyChatroomHideWidget, display,
            &DisplayPanel::slotDisplayPanelHideWidget);
    connect(this, &Velmar::sigNotifyChatroomHideWidget, chat, &ChatPanel::slotChatPanelHideWidget);
    connect(m_home, &VelmarHome::sigSendTimeToDispaly, display,
            &DisplayPanel::slotSendTimeToDisplay);
    connect(m_home, &VelmarHome::sigSendTimeToEnd, display, &DisplayPanel::slotSendTimeToEnd);
    connect(m_home, &VelmarHome::sigNotifyChatroomMessageFromHome, chat,
            &ChatPanel::slotNotifyChatroomMessageFromHome);
    // A capture that ends, however it ends, lets Ctrl+Shift+A start the next one.
    connect(chat->screenShot(), &ScreenShot::sigScreenShotClosed, this,
            &Velmar::rearmScreenshotHotkey);
    // A signal connected to a signal: m_chatroom emits it again for its own listeners.
    connect(m_home, &VelmarHome::sigSetMemberIcon, m_chatroom, &Chatroom::sigSetMemberIcon);
    connect(m_home, &VelmarHome::sigSetMemberIcon, chat, &ChatPanel::slotSetRoomMemberMap);
    connect(m_home, &VelmarHome::sigSetNickName, chat, &ChatPanel::slotSetNickName);
    connect(m_home, &VelmarHome::sigNotifyChatroomFileShareReload, m_chatroom,
            &Chatroom::slotNewFileShared);
    connect(m_chatroom, &Chatroom::sigGoHome, this, &Velmar::slotGoHome);
    connect(m_chatroom, &Chatroom::sigBtnChatroomCloseClicked, this, &Velmar::slotIsCloseApp);
    connect(m_chatroom, &Chatroom::sigBtnChatroomMinClicked, this, &Velmar::slotBtnMinClicked);
    connect(display, &DisplayPanel::sigNotifyFullScreenToWeb, m_home,
            &VelmarHome::slotNotifyFullScreenToWeb);
    connect(display, &DisplayPanel::sigHideVelmar, this, &Velmar::slotHideVelmar);
    connect(m_chatroom, &Chatroom::sigGetMemberIcon, m_home, &VelmarHome::sigGetMemberIcon);
    connect(m_home, &VelmarHome::sigShowWebPage, m_chatroom, &Chatroom::slotShowWebPage);
    connect(chat, &ChatPanel::sigNotifySetPreferencesToWeb, m_home,
            &VelmarHome::slotNotifySetPreferencesToWeb);
    connect(chat, &ChatPanel::sigNotifyNumOfChatroomReceivedMsg, m_home,
            &VelmarHome::slotNotifyNumOfChatroomReceivedMsg);
    connect(m_home, &VelmarHome::sigNotifyChatRoomChatLogFinished, chat,
            &ChatPanel::slotChatLogFinished);
    connect(m_home, &VelmarHome::sigNotifyChatRoomChatLog, chat, &ChatPanel::slotGetChatLog);
    // Until this is set, a click on the tray icon only clears m_hiddenToTray.
    m_pagesBuilt = true;
}

// Installs the factory that makes a room when one is entered. It must run after createPages(),
// because it reaches into m_chatroom.
void Velmar::enableRooms(RoomOptions options)
{
    // The options keep only plain pointers to the two factories, so members own them and they live
    // on after this method returns.
    m_desktopFactory = std::make_unique<ApplicationDesktopFactory>();
    // Pointer moves over a shared desktop let the full-screen view show its tool bar.
    m_desktopViews = std::make_unique<DesktopViewWindowFactory>(
        m_chatroom->panelShareView(), &PanelShareView::onRendererMouseMove, m_services.config);
    options.views = m_desktopViews.get();
    // So do moves over the video windows.
    options.videoMouseCallback = &PanelShareView::onRendererMouseMove;
    options.desktopFactory = m_desktopFactory.get();
    RoomFactory make = ChatroomImpl::factory(std::move(options));
    // A weak pointer, so a room made when the window is already gone is returned without being
    // attached.
    QPointer<Velmar> window(this);
    m_services.glue->setRoomFactory(
        [make, window](void *mainWindow, const QString &roomId, buzz::XmppClient *client,
                       rtc::Thread *signalling, const cricket::RelayInfo &relayInfo) {
            std::unique_ptr<OpenRoom> room = make(mainWindow, roomId, client, signalling, relayInfo);
            // The cast relies on ChatroomImpl::factory() making ChatroomImpl rooms only; a null
            // room is handed back as it is.
            if (room && window)
                window->attachRoom(static_cast<ChatroomImpl *>(room.get()));
            return room;
        });
}

// Connects a new room to the pages. The connections belong to this one room and end when it is
// deleted, so nothing has to be undone when the next room is attached.
void Velmar::attachRoom(ChatroomImpl *room)
{
    m_chatroom->attachRoom(room);
    // The room ends later, from the event loop: not inside its own signal.
    const QPointer<ChatroomImpl> which(room);
    // Several of the three signals may come from the same room, and each queues its own call;
    // leaveRoom() sorts out the late ones.
    const auto leave = [this, which] { leaveRoom(which); };
    connect(room, &ChatroomImpl::sigEndDialog, this, leave, Qt::QueuedConnection);
    // A room that refused the entry or ended the stay by itself shows nothing any more.
    connect(room, &ChatroomImpl::sigEnterRoomFailed, this, leave, Qt::QueuedConnection);
    connect(room, &ChatroomImpl::sigRoomExited, this, leave, Qt::QueuedConnection);
    connect(room, &ChatroomImpl::sigPlayTip, this, &Velmar::slotVelmarMsgTipsFromChatroom);
    connect(room, &ChatroomImpl::sigNotifyVelmarHomeMemberEnteredOrExited, m_home,
            &VelmarHome::slotVelmarHomeMemberEnteredOrExited);
}

// Ends the stay only if the given room is still the open one. When a room emits both sigEndDialog
// and sigRoomExited, the first call leaves it, and the second finds the room deleted or no longer
// open and does nothing, so it cannot close a room entered in between.
void Velmar::leaveRoom(const QPointer<ChatroomImpl> &room)
{
    OpenRoom *open = m_services.glue->openRoom();
    if (room && open == static_cast<OpenRoom *>(room.data()))
        slotVelmarEndDialog();
}

QAction *Velmar::statusAction(const QString &code) const
{
    // The position in the list is the status code, so the order must not change: "0" gives
    // m_offlineAction and "3" gives m_donotAction, while "7" or an empty code gives null.
    const QList<QAction *> actions = {m_offlineAction, m_freeAction, m_busyAction,
                                      m_donotAction, m_awayAction};
    const int index = code.toInt();
    return code.size() == 1 && index >= 0 && index < actions.size() ? actions[index] : nullptr;
}

// Allows the next screenshot, either after a capture has closed or when slotStartScreenshot()
// could not start one.
void Velmar::rearmScreenshotHotkey()
{
    g_screenshotHotkeyArmed = true;
}

// ---- presence ---------------------------------------------------------------------------

void Velmar::postUserStatus(const QString &code)
{
    QUrlQuery form;
    form.addQueryItem("imState", code);
    m_services.glue->httpRequest("/user/im-state-change.json", form, nullptr, nullptr);
    // Changes as soon as the request is handed over, without waiting for an answer; the idle and
    // activity slots decide by this value.
    m_status = code;
}

// Used for choices from the menu: besides posting the code it makes the action the menu's default,
// which marks it. Automatic changes go through slotSetUserStatus() and leave the mark on the
// user's last choice.
void Velmar::chooseStatus(QAction *action, const QString &code)
{
    postUserStatus(code);
    m_trayMenu->setDefaultAction(action);
}

void Velmar::slotFreeActionTriggered()
{
    chooseStatus(m_freeAction, "1");
}

void Velmar::slotBusyActionTriggered()
{
    chooseStatus(m_busyAction, "2");
}

void Velmar::slotDonotActionTriggered()
{
    chooseStatus(m_donotAction, "3");
}

void Velmar::slotAwayActionTriggered()
{
    chooseStatus(m_awayAction, "4");
}

void Velmar::slotOfflineActionTriggered()
{
    chooseStatus(m_offlineAction, "0");
}

void Velmar::slotSetUserStatus(const QString &code)
{
    postUserStatus(code);
}

void Velmar::slotStatusTimeTimeOut()
{
    // Only "1" gives way to idle time; "2", "3" and "0" stay as the user chose them.
    if (m_status == StatusFree)
        emit sigSetUserStatus(StatusAway);
}

void Velmar::slotActivity()
{
    // Sent for every report of activity, whatever the status is, because the watcher is connected
    // to it.
    emit sigHookCaptured();
    if (m_status == StatusAway)
        emit sigSetUserStatus(StatusFree);
}

// Tests and clears the armed flag in one step, so pressing the keys again during a capture does
// not start a second one. m_inRoom is tested first, because exchange() would otherwise disarm the
// key outside a room.
void Velmar::slotHotkey()
{
    // Outside a room the key is swallowed and stays armed.
    if (m_inRoom && g_screenshotHotkeyArmed.exchange(false))
        emit sigStartScreenshot();
}

void Velmar::slotStartScreenshot()
{
    if (m_inRoom && m_chatroom)
        m_chatroom->chatPanel()->slotStartScreenShot();
    else
        rearmScreenshotHotkey();
}

// ---- XMPP login and retry -----------------------------------------------------------------

void Velmar::slotXMPPConnect()
{
    LOG(LS_INFO) << "XMPP login begin";
    m_services.glue->loginXmpp();
    m_loginTimeoutTimer->start();
}

void Velmar::slotXMPPLoginTimeout()
{
    LOG(LS_INFO) << "XMPP login timeout";
    m_reconnectTimer->start();
}

// Any answer stops the timeout. Success announces the presence before the home page is told; a
// failure, or the loss of an earlier login, has the home page load the current user again.
void Velmar::slotLoginComplete(bool ok)
{
    m_loginTimeoutTimer->stop();
    if (ok) {
        LOG(LS_INFO) << "XMPP login success";
        m_services.glue->InitPresence();
        m_loggedIn = true;
        m_home->notifyXMPPLoginFinished();
        return;
    }
    if (m_loggedIn) {
        LOG(LS_WARNING) << "XMPP logout or connection breakdown";
        // With the flag cleared, a breakdown reported later for the same loss is ignored by
        // slotConnectionBreakdown().
        m_loggedIn = false;
    } else {
        LOG(LS_WARNING) << "XMPP login failed";
    }
    m_home->loadCurrentUser();
}

// Handles the loss of a connection that was logged in: an open room is closed after a message to
// the user, and in either case the user is loaded again and a new login is scheduled.
void Velmar::slotConnectionBreakdown(int)
{
    if (!m_loggedIn)
        return;
    // Cleared before the message box, whose own event loop may deliver a second report; that one
    // then returns at once.
    m_loggedIn = false;
    if (m_services.glue->openRoom()) {
        m_msgBox->setInfo(QStringLiteral("提示"), QStringLiteral("<p>与服务器连接中断，会议室将被关闭</p>"),
                          MsgBox::Message, true, 0);
        m_msgBox->exec();
        m_home->closeChatroomPage();
        m_services.glue->leaveChat();
        m_inRoom = false;
        // Brings the home page back through slotHomeReady() even if the page does not report
        // itself ready.
        m_homeReadyTimer->start();
        m_homeReadyPending = true;
    }
    m_home->loadCurrentUser();
    m_reconnectTimer->start();
}

void Velmar::slotForceToClosed()
{
    // Read by the destructor, which runs once the event loop has ended; it shows the message and
    // starts the program again.
    m_forcedOffline = true;
    exitApp(true);
}

// ---- pages ----------------------------------------------------------------------------------

void Velmar::slotEnterChatroom(const QString &roomId)
{
    LOG(LS_INFO) << "addtest-publicip:enterchatroom";
    // A refused room leaves the home page where it is.
    if (!m_services.glue->slotEnterChat(this, roomId)) {
        LOG(LS_WARNING) << "room refused: " << roomId.toStdString();
        return;
    }
    m_chatroom->setRoomId(roomId);
    // Opens the way for the screenshot key and for slotGoChatroom().
    m_inRoom = true;
    // The page may report its room view ready before its call returns.
    m_roomReadyTimer->start();
    m_roomReadyPending = true;
    m_home->enterChatroomPage();
}

// Returns to the room that is still open after slotGoHome(). Only the page changes; the controller
// is not asked to enter the room again.
void Velmar::slotGoChatroom()
{
    if (!m_inRoom)
        return; // no room is open: nothing to go back to
    m_roomReadyTimer->start();
    m_roomReadyPending = true;
    m_home->enterChatroomPage();
}

// Called by the page's signal and by the fallback timer. The first call clears the pending flag
// and stops the timer, so a late second one changes nothing.
void Velmar::slotChatroomReady()
{
    if (!m_roomReadyPending)
        return;
    m_roomReadyPending = false;
    m_roomReadyTimer->stop();
    // Both pages share one web view: it is handed to the room page here and taken back in
    // slotHomeReady().
    m_chatroom->setHomeView(m_home->webView());
    m_chatroom->show();
    m_chatroom->raise();
    m_home->hide();
    LOG(LS_INFO) << "room page shown: " << m_chatroom->roomId().toStdString();
}

// Shows the home page while the room stays open: leaveChat() is not called and m_inRoom stays
// true, unlike in slotVelmarEndDialog().
void Velmar::slotGoHome()
{
    m_homeReadyTimer->start();
    m_homeReadyPending = true;
    m_home->returnHomePage();
}

// The counterpart of slotChatroomReady(), with the same rule that only the first of signal and
// timer acts.
void Velmar::slotHomeReady()
{
    if (!m_homeReadyPending)
        return;
    m_homeReadyPending = false;
    m_homeReadyTimer->stop();
    m_home->takeBackWebView();
    m_chatroom->hide();
    m_home->show();
    // The way back into a room is offered only while the controller still has one open, as after
    // slotGoHome().
    m_home->setEnterChatroomVisible(m_services.glue->openRoom() != nullptr);
}

// Ends the stay in the room for good: the page is closed, the controller leaves, and the home page
// is awaited.
void Velmar::slotVelmarEndDialog()
{
    m_home->closeChatroomPage();
    m_services.glue->leaveChat();
    m_inRoom = false;
    m_homeReadyTimer->start();
    m_homeReadyPending = true;
}

void Velmar::slotHideVelmar(bool hide)
{
    // Leaves m_hiddenToTray alone, so message tips do not treat this as a window sent to the tray.
    setVisible(!hide);
}

// ---- closing and exiting ------------------------------------------------------------------

void Velmar::closeEvent(QCloseEvent *event)
{
    m_home->slotBtnCloseClicked();
    // The event is refused in every case, so a close request alone never closes the window;
    // leaving the program goes through exitApp().
    event->ignore();
}

// Decides what closing means: ask the user while the prompt is switched on, otherwise follow the
// stored choice to exit or to go to the tray.
void Velmar::slotIsCloseApp()
{
    if (m_showClosePrompt) {
        if (!m_closeTips) {
            m_closeTips = new CloseTipsWidget(m_services.config);
            // The prompt is made once and used again, so closing must not delete it. It has no
            // parent, which is why the window's destroyed signal has to clean it up.
            m_closeTips->setAttribute(Qt::WA_DeleteOnClose, false);
            connect(m_closeTips, &CloseTipsWidget::sigExitApp, this, &Velmar::slotExitApp);
            connect(this, &QObject::destroyed, m_closeTips, &QObject::deleteLater);
        }
        m_closeTips->move(pos() + QPoint((width() - m_closeTips->width()) / 2,
                                         (height() - m_closeTips->height()) / 2));
        // show() does nothing on a visible widget, so it is hidden first to make it appear anew.
        m_closeTips->hide();
        m_closeTips->show();
    } else if (m_exitOnClose) {
        exitApp(true);
    } else {
        hideToTray();
    }
}

// Takes the prompt's answer and keeps it for later closes. With both values false, the next close
// goes to the tray without asking.
void Velmar::slotExitApp(bool exit, bool showPrompt)
{
    m_exitOnClose = exit;
    m_showClosePrompt = showPrompt;
    if (exit)
        exitApp(true);
    else
        hideToTray();
}

void Velmar::exitApp(bool hideFirst)
{
    // The home page is told first, while the window and the event loop still exist.
    m_home->slotExit();
    if (hideFirst)
        hide();
    // Only ends the event loop; the window is destroyed afterwards, in runAfterLogin().
    QCoreApplication::exit(0);
}

void Velmar::slotMenuExit()
{
    exitApp(false);
}

void Velmar::hideToTray()
{
    // Makes message tips blink the tray icon instead of alerting on the window; it is also set
    // when the window can only be minimized.
    m_hiddenToTray = true;
    repaint();
    // Without a tray to come back from, the window is only minimized.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        hide();
    else
        showMinimized();
}

void Velmar::slotBtnMinClicked()
{
    // A minimized window keeps its task bar entry, so tips alert there and the tray icon does not
    // blink.
    m_hiddenToTray = false;
    showMinimized();
}

// ---- showing the window -------------------------------------------------------------------

void Velmar::bringToFront()
{
    // showNormal() would also undo a maximized state, so it is called for a minimized window only.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void Velmar::slotShowNormal()
{
    m_hiddenToTray = false;
    show();
    bringToFront();
}

void Velmar::slotIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Other reasons, such as opening the context menu, must not bring up the window.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick)
        return;
    if (m_pagesBuilt) {
        activateMainWindow();
        showNormal();
        m_blinkTimer->stop();
        // Blinking may have stopped on the empty picture, so the icon is put back explicitly.
        m_trayIcon->setIcon(programIcon());
    }
    m_hiddenToTray = false;
}

// ---- message tips -------------------------------------------------------------------------

void Velmar::tipsSound()
{
    if (m_soundOn)
        m_sound->play();
}

void Velmar::slotSetSound(bool on)
{
    m_soundOn = on;
}

void Velmar::startBlinking()
{
    // Connects only once. With two connections each tick would count twice, for example from 0 to
    // 2, and the program's icon would be set last every time, so nothing would blink.
    if (!m_blinkConnected) {
        connect(m_blinkTimer, &UiTimer::timeout, this, &Velmar::slotUpdateIcon);
        m_blinkConnected = true;
    }
    m_blinkTimer->start(BlinkMs);
}

void Velmar::slotUpdateIcon()
{
    ++m_blinkCounter;
    // Odd counts show the empty picture and even ones the program's, so the first tick after the
    // start blanks the icon.
    m_trayIcon->setIcon(m_blinkCounter % 2 == 0 ? programIcon() : emptyIcon());
}

void Velmar::slotVelmarMsgTipsFromChatroom()
{
    tipsSound();
    if (m_hiddenToTray)
        startBlinking();
    else
        QApplication::alert(this, 0);
}

// Grades a notice from the page by its level. Level 9 brings the window to the front with a sound.
// With the window in the tray, a level above 6 that has a title and a description also opens a
// small message window, so 7 does and 6 does not; sound and blinking follow either way.
void Velmar::slotVelmarMsgTipsFromVelmarHome(const QString &text)
{
    PageMessages::Notice notice;
    // An empty text counts as a plain tip of level 0, while a text that cannot be parsed is
    // dropped.
    if (!text.isEmpty() && !PageMessages::parseNotice(text, &notice))
        return;
    if (notice.level == 9) {
        activateMainWindow();
        tipsSound();
        return;
    }
    if (m_hiddenToTray) {
        if (!notice.title.isEmpty() && !notice.description.isEmpty() && notice.level > 6) {
            auto *widget = new MessageWidget(notice.title, notice.description);
            const QRect area = QApplication::primaryScreen()->availableGeometry();
            // Measured from the bottom right corner of the area free of task bars: in 1920 x 1040
            // the corner is (1919, 1039) and the widget goes to (1635, 855).
            widget->move(area.right() - 284, area.bottom() - 184);
            widget->show();
        }
        tipsSound();
        startBlinking();
        return;
    }
    // While the room page is shown the home page is hidden, and such a notice passes without sound
    // or alert.
    if (!m_home->isHidden()) {
        tipsSound();
        QApplication::alert(this, 0);
    }
}

// ---- dragging -----------------------------------------------------------------------------

void Velmar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !m_dragging) {
        m_dragOrigin = event->globalPos();
        m_dragging = true;
        emit sigNotifyChatroomHideWidget();
    }
    QWidget::mousePressEvent(event);
}

void Velmar::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging) {
        // Moves by the step since the last event, as the origin is renewed each time: from (100,
        // 100), a cursor going from (500, 300) to (510, 305) takes the window to (110, 105).
        move(pos() + event->globalPos() - m_dragOrigin);
        m_dragOrigin = event->globalPos();
        setWindowOpacity(0.8);
    }
    QWidget::mouseMoveEvent(event);
}

void Velmar::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    // Back to the constructor's value after the stronger transparency of a drag.
    setWindowOpacity(0.99);
    QWidget::mouseReleaseEvent(event);
}

void activateMainWindow()
{
    // The show action and the window belong to the GUI thread: the work is queued there
    // (run at once when the caller is that thread), and finds the window again when it runs.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {
        // Null before init() and after the window is gone; the request then has no effect.
        if (Velmar *window = g_mainWindow.data())
            window->slotShowNormal();
    });
}
