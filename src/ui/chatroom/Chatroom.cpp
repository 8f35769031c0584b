// Kit headers first (also through the room model): Qt's keyword macros would break them.
#include "kit/base/logging.h"
#include "model/ChatroomImpl.h"

#include "Chatroom.h"

#include "ChatPanel.h"
#include "DisplayPanel.h"
#include "FileSharePanel.h"
#include "MemberListPanel.h"
#include "PanelShareView.h"
#include "SettingWidget.h"
#include "controller/JingleGlue.h"
#include "model/ChatroomMe.h"
#include "model/ChatroomMember.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

// The parent owns the label, so callers may drop the returned pointer. The rectangle is relative
// to that parent, not to the window.
QLabel *label(const char *name, QWidget *parent, const QRect &rect)
{
    auto *l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(rect);
    return l;
}

QPushButton *button(const char *name, QWidget *parent, const QRect &rect, const char *toolTip)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(name);
    b->setGeometry(rect);
    // A null tool tip leaves the button without one; otherwise the bytes must be UTF-8.
    if (toolTip)
        b->setToolTip(QString::fromUtf8(toolTip));
    return b;
}

} // namespace

// Places every child at fixed coordinates, connects the panels to each other, then checks the pull
// button to start the first slide. Links to a room are not made here but in attachRoom, because
// they need a room object.
Chatroom::Chatroom(const WindowServices &services, QWidget *parent)
    : QWidget(parent), m_services(services)
{
    setObjectName("Chatroom");
    resize(998, 715);
    // The maximum equals the initial size: the children have fixed geometry and no layout, so a
    // larger window would only show empty space.
    setMaximumSize(998, 715);
    setAutoFillBackground(true);

    // Made bottom to top: later children cover earlier ones.
    m_header = new QWidget(this);
    m_header->setObjectName("widChatroomHeader");
    m_header->setGeometry(0, 0, 998, 36);
    auto *btnGoBack = button("btnGoBack", m_header, {0, 0, 41, 36}, "返回");
    label("labWorkbenchTip", m_header, {659, 10, 19, 17});
    label("labChatroomPartline", m_header, {888, 0, 2, 27});
    auto *btnMin = button("btnChatroomMin", m_header, {901, 0, 30, 24}, "最小化");
    auto *btnEnd = button("btnEndDialog", m_header, {932, 0, 30, 24}, "结束会话");
    auto *btnClose = button("btnChatroomClose", m_header, {963, 0, 30, 24}, "关闭");

    auto *footer = new QWidget(this);
    footer->setObjectName("widChatroomFooter");
    footer->setGeometry(0, 685, 998, 30);
    label("labSysMessage", footer, {830, 0, 91, 20});

    m_greeting = label("labChatroomUsername", this, {688, 0, 191, 27});
    m_greeting->setFont(QFont(QStringLiteral("宋体"), 10));
    m_greeting->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QString nickname = m_services.glue ? m_services.glue->nickname() : QString();
    m_greeting->setText(QStringLiteral("您好, %1").arg(nickname));

    // Backs the right column, so it is made before the member and chat panels that lie on it. It
    // ends at 36 + 649 = 685, where the footer starts, and so does the chat panel at 149 + 536.
    label("labRightContainer", this, {678, 36, 320, 649});
    m_members = new MemberListPanel(this);
    m_members->setObjectName("widMember");
    m_members->move(679, 36);
    m_chat = new ChatPanel(m_services.config, m_services.glue->userName(),
                           m_services.glue->nickname(), this);
    m_chat->setObjectName("widChat");
    m_chat->setGeometry(679, 149, 318, 536);
    m_display = new DisplayPanel(this, m_services.config, m_services.timers);
    m_display->setObjectName("widDisplay");
    m_display->setGeometry(0, 36, 678, 649);
    // Made after the display panel, so it covers that panel as it grows downwards. It starts at
    // the collapsed height.
    m_orderContainer = label("labOrderContainer", this, {1, 36, AreaWidth, AreaCollapsed});
    m_fileShare = new FileSharePanel(m_services, this);
    m_fileShare->setObjectName("widFileSharePanel");
    m_fileShare->setGeometry(70, 220, 584, 305);
    m_btnOrderPull = button("btnOrderPull", this, {1, 36 + AreaCollapsed, AreaWidth, 15},
                            "展开/收起");
    m_btnOrderPull->setCheckable(true);
    m_payAlert = new QWidget(this);
    m_payAlert->setObjectName("widServicePayFinishedAlert");
    m_payAlert->setGeometry(130, 320, 436, 66);
    m_commentAlert = new QWidget(this);
    m_commentAlert->setObjectName("widServiceCommentFinishedAlert");
    m_commentAlert->setGeometry(230, 320, 254, 66);

    // Showing a window also shows its children unless they were hidden explicitly, so these three
    // are hidden here until something asks for them.
    m_fileShare->hide();
    m_payAlert->hide();
    m_commentAlert->hide();

    connect(btnGoBack, &QPushButton::clicked, this, &Chatroom::slotBtnGoBackClicked);
    connect(btnMin, &QPushButton::clicked, this, &Chatroom::slotBtnChatroomMinClicked);
    connect(btnClose, &QPushButton::clicked, this, &Chatroom::slotBtnChatroomCloseClicked);
    connect(btnEnd, &QPushButton::clicked, this, &Chatroom::slotBtnEndDialogClicked);
    // Must be connected before the setChecked call at the end of the constructor, or that first
    // toggle would start no slide.
    connect(m_btnOrderPull, &QPushButton::toggled, this, &Chatroom::slotBtnDealPullToggled);
    // Opening and closing share one slot, and the signal's argument decides which of the two
    // happens.
    connect(m_display, &DisplayPanel::sigBtnFileShareClicked, this,
            &Chatroom::slotFileSharePanelShow);
    connect(m_fileShare, &FileSharePanel::sigBtnFSCloseClicked, this,
            &Chatroom::slotFileSharePanelShow);
    connect(m_chat, &ChatPanel::sigNotifyDisplayPanelHideWidget, m_display,
            &DisplayPanel::slotDisplayPanelHideWidget);
    // Icon requests and their answers pass through this window's own signals, so the member panel
    // needs no link to whoever supplies the icons.
    connect(this, &Chatroom::sigSetMemberIcon, m_members, &MemberListPanel::slotSetMemberIcon);
    connect(m_members, &MemberListPanel::sigGetMemberIcon, this, &Chatroom::sigGetMemberIcon);
    connect(m_display, &DisplayPanel::sigNotifyStateChanged, m_chat,
            &ChatPanel::slotNotifyUserStateChanged);

    // The area starts expanding at once.
    m_btnOrderPull->setChecked(true);
}

Chatroom::~Chatroom()
{
    // Pointers already cleared by dropTimer are null here, and deleting null does nothing. A timer
    // still waiting for its deferred deletion remains a child of this widget and goes with it.
    for (QTimer **timer : {&m_showTimer, &m_hideTimer, &m_payTimer, &m_commentTimer}) {
        delete *timer;
        *timer = nullptr;
    }
}

PanelShareView *Chatroom::panelShareView() const
{
    return m_display->shareView();
}

SettingWidget *Chatroom::settingWidget() const
{
    return m_display->settingWidget();
}

// The settings widget may be null, in which case there is nothing to close. Otherwise its own
// close slot runs, as if its button had been clicked.
void Chatroom::closeSettings()
{
    if (SettingWidget *settings = settingWidget())
        settings->slotBtnSettingCloseClicked();
}

// Hands the view to the sliding area, which owns it from then on as its Qt parent. The view gets
// the full expanded size at once; the area clips it, so a slide uncovers the page without resizing
// it.
void Chatroom::setHomeView(QWidget *view)
{
    view->setParent(m_orderContainer);
    view->setGeometry(0, 0, AreaWidth, AreaExpanded);
    // Needed because setParent hides a widget, even one that was visible before.
    view->show();
    m_homeView = view;
}

// Also runs on the room's sigClearContent, connected in attachRoom. The file panel and m_roomId
// are left as they are.
void Chatroom::ClearContent()
{
    LOG(LS_INFO) << "Chatroom::ClearContent() ";
    m_chat->clearContent();
    m_members->clearContent();
    m_display->clearContent();
}

// ---- header ---------------------------------------------------------------------------------

void Chatroom::slotBtnGoBackClicked()
{
    closeSettings();
    emit sigGoHome();
}

void Chatroom::slotBtnEndDialogClicked()
{
    closeSettings();
    // Emits toggled only if the area was collapsed, and then starts the expanding slide; an
    // already checked button changes nothing.
    m_btnOrderPull->setChecked(true);
    emit sigBtnEndDialog();
}

void Chatroom::slotBtnChatroomMinClicked()
{
    emit sigBtnChatroomMinClicked();
}

void Chatroom::slotBtnChatroomCloseClicked()
{
    emit sigBtnChatroomCloseClicked();
}

// ---- the sliding web-page area ----------------------------------------------------------------

QTimer *Chatroom::runTimer(QTimer *&timer, int ms, void (Chatroom::*onTimeout)())
{
    // A running timer is restarted, never replaced: a replaced one would run on unowned.
    if (!timer) {
        // The timer parameter is a reference to the member pointer, so the new timer is stored
        // there. Connecting only on creation keeps a restart from adding a second connection,
        // which would run the handler twice per tick.
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, onTimeout);
    }
    // The timer repeats until dropTimer is called, so each handler must drop it when its work is
    // done. On a running timer this begins the interval again.
    timer->start(ms);
    return timer;
}

void Chatroom::dropTimer(QTimer *&timer)
{
    if (!timer)
        return;
    // Deferred deletion happens later in the event loop, so the timer is stopped first to prevent
    // further ticks until then.
    timer->stop();
    // It may be the timer whose timeout runs now.
    timer->deleteLater();
    // Lets the next runTimer call create a fresh timer instead of starting one that is about to be
    // deleted.
    timer = nullptr;
}

void Chatroom::slotBtnDealPullToggled(bool expand)
{
    // A slide the other way stops where it is: two slides at once would undo each other's
    // steps and never reach a bound.
    if (expand) {
        dropTimer(m_hideTimer);
        runTimer(m_showTimer, SlideTickMs, &Chatroom::slotShowTimeOut);
    } else {
        dropTimer(m_showTimer);
        runTimer(m_hideTimer, SlideTickMs, &Chatroom::slotHideTimeOut);
    }
}

// Moves the area one step and returns true, or returns false if it already stood at the target.
// The step that reaches the target still returns true, so the calling handler drops its timer one
// tick later.
bool Chatroom::slideTowards(int target)
{
    const int height = m_orderContainer->height();
    if (height == target)
        return false;
    // The last step is cut short to land exactly on the target. With a step of 10 and 4 pixels
    // left, the area moves 4; overshooting would make it swing back and forth without the heights
    // ever being equal.
    const int next = height < target ? std::min(height + SlideStep, target)
                                     : std::max(height - SlideStep, target);
    m_orderContainer->resize(AreaWidth, next);
    // Placed by the area's own edge, not moved by a step: a step that the area did not take
    // would leave the handle lying over the display panel for good.
    m_btnOrderPull->move(1, m_orderContainer->geometry().bottom() + 1);
    return true;
}

void Chatroom::slotShowTimeOut()
{
    if (!slideTowards(AreaExpanded))
        dropTimer(m_showTimer);
}

void Chatroom::slotHideTimeOut()
{
    if (!slideTowards(AreaCollapsed))
        dropTimer(m_hideTimer);
}

// ---- notices and the file list ----------------------------------------------------------------

void Chatroom::slotShowWebPage(bool expand, int kind)
{
    // Runs for every kind, so a value other than 1 or 2 only expands or collapses the area.
    m_btnOrderPull->setChecked(expand);
    if (kind == 1) {
        // The two notices overlap on screen, so the latest one is brought to the front. Each has
        // its own timer, and both can be visible together.
        m_payAlert->raise();
        m_payAlert->show();
        // A repeated notice restarts the countdown, so it stays up for the full NoticeMs after the
        // last call.
        runTimer(m_payTimer, NoticeMs, &Chatroom::slotPayFinishedTimeOut);
    } else if (kind == 2) {
        m_commentAlert->raise();
        m_commentAlert->show();
        runTimer(m_commentTimer, NoticeMs, &Chatroom::slotCommentFinishedTimeOut);
    }
}

void Chatroom::slotPayFinishedTimeOut()
{
    m_payAlert->hide();
    // The timer is a repeating one and would otherwise fire again every NoticeMs.
    dropTimer(m_payTimer);
}

void Chatroom::slotCommentFinishedTimeOut()
{
    m_commentAlert->hide();
    dropTimer(m_commentTimer);
}

void Chatroom::slotFileSharePanelShow(bool show)
{
    if (show) {
        // The list is requested anew on every opening, for whichever room m_roomId names at that
        // moment.
        m_fileShare->loadRoomFiles(m_roomId);
        m_fileShare->show();
    } else {
        m_fileShare->hide();
    }
}

void Chatroom::slotNewFileShared(const QString &meetingid, const QString &uploader,
                                 const QString &filename)
{
    // Files shared in another meeting leave this window untouched.
    if (meetingid != m_roomId)
        return;
    // If either name is empty only the chat line is skipped; the new-file mark and the reload
    // below still happen.
    if (!filename.isEmpty() && !uploader.isEmpty())
        m_chat->slotNotifyChatroomMessageFromHome(
            QStringLiteral("系统消息：用户 ") + uploader + QStringLiteral(" 上传了文件'") + filename
            + QStringLiteral("'，请点击文件共享查看。"));
    m_display->markNewFile();
    // Called whether or not the file panel is visible.
    m_fileShare->slotBtnReloadClicked();
}

// ---- the room model ---------------------------------------------------------------------------

void Chatroom::attachRoom(ChatroomImpl *room)
{
    // Local copies let the lambdas below capture the panel pointers by value. Call this once per
    // room: these are plain connections, so a second call for the same room would deliver each
    // signal twice.
    ChatPanel *chat = m_chat;
    DisplayPanel *display = m_display;
    MemberListPanel *members = m_members;
    // Read once, here. If it is null now, the settings connections below are left out for this
    // room, including those for members who enter later.
    SettingWidget *settings = settingWidget();

    connect(room, &ChatroomImpl::sigClearContent, this, &Chatroom::ClearContent);
    connect(this, &Chatroom::sigBtnEndDialog, room, &ChatroomImpl::slotBtnEndDialog);

    // Chat.
    connect(room, &ChatroomImpl::sigNotifyChatPanelMessageReceived, chat,
            &ChatPanel::slotNotifyChatPanelMessageReceived);
    connect(room, &ChatroomImpl::sigNotifyChatMemEntered, chat,
            &ChatPanel::slotNotifyChatMemEntered);
    connect(room, &ChatroomImpl::sigFocusChatEditor, chat, &ChatPanel::slotChatContentFocusIn);
    connect(chat, &ChatPanel::sigSendChatMessage, room, &ChatroomImpl::slotSendChatMessage);

    // Members.
    connect(room, &ChatroomImpl::sigChatroomEntered, this, [=](ChatroomMe *me) {
        members->addLocalMember(me);
        // Connected before the display receives the local member, so a status emitted during
        // slotChatroomEntered is not missed.
        connect(me, &ChatroomMe::sigUpdateDisplayPanelDesktopStatus, display,
                &DisplayPanel::slotUpdateDisplayPanelDesktopStatus);
        // Sharing that could not start puts the share button back off.
        connect(me, &ChatroomMe::sigDesktopShareFailed, display,
                [display] { display->slotUpdateDisplayPanelDesktopStatus(true, false); });
        display->slotChatroomEntered(me);
        chat->applyPreferences();
    });
    // Members come and go, so their connections are made as each one enters. Qt removes them when
    // the member object is destroyed, which is why the exit signal needs no disconnecting here.
    connect(room, &ChatroomImpl::sigNotifyMemberPanelMemberEntered, this,
            [=](ChatroomMember *member) {
                members->slotNotifyMemberPanelMemberEntered(member);
                connect(member, &ChatroomMember::sigNotifyUserStateChanged, chat,
                        &ChatPanel::slotNotifyUserStateChanged);
                // Every entered member gets its own connection, so one scale change in the
                // settings reaches them all.
                if (settings)
                    connect(settings, &SettingWidget::sigSetDesktopViewScale, member,
                            &ChatroomMember::slotSetViewScale);
            });
    connect(room, &ChatroomImpl::sigNotifyMemberPanelMemberExited, members,
            &MemberListPanel::slotNotifyMemberPanelMemberExited);

    // Display and devices.
    connect(room, &ChatroomImpl::sigVideoDevices, display, &DisplayPanel::setVideoDevices);
    connect(room, &ChatroomImpl::sigAudioInputDevices, display,
            &DisplayPanel::setAudioInputDevices);
    connect(room, &ChatroomImpl::sigAudioOutputDevices, display,
            &DisplayPanel::setAudioOutputDevices);
    connect(room, &ChatroomImpl::sigCloseFullWindows, display, &DisplayPanel::CloseFullWindows);
    // The opposite direction to the device lists above: the display asks and the room's init slots
    // answer the request.
    connect(display, &DisplayPanel::sigGetVideoDevice, room, &ChatroomImpl::slotInitVideoStatus);
    connect(display, &DisplayPanel::sigGetAudioInputDevice, room,
            &ChatroomImpl::slotInitAudioInputStatus);
    connect(display, &DisplayPanel::sigGetAudioOutputDevice, room,
            &ChatroomImpl::slotInitAudioOutputStatus);
    // Device choices go straight from the settings to the room, and a failed choice is reported
    // back to the same widget.
    if (settings) {
        connect(settings, &SettingWidget::sigSetVideoDevice, room,
                &ChatroomImpl::slotSetVideoDevice);
        connect(settings, &SettingWidget::sigSetAudioInputDevice, room,
                &ChatroomImpl::slotSetAudioInputDevice);
        connect(settings, &SettingWidget::sigSetAudioOutputDevice, room,
                &ChatroomImpl::slotSetAudioOutputDevice);
        connect(room, &ChatroomImpl::sigDeviceChoiceFailed, settings,
                &SettingWidget::showDeviceInitFailed);
    }
    if (PanelShareView *view = panelShareView())
        connect(view, &PanelShareView::sigPanelShareViewResize, room,
                &ChatroomImpl::slotPanelShareViewResize);
    // The video windows live in the shared view's native window.
    connect(display, &DisplayPanel::sigSetRenderParent, room, &ChatroomImpl::slotSetRenderParent);
    connect(display, &DisplayPanel::sigResizeLocalPreview, room,
            &ChatroomImpl::slotResizeLocalPreview);
}
