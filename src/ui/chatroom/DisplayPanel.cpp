// Kit headers first: Qt's keyword macros would break them.
#include "kit/base/logging.h"

#include "DisplayPanel.h"

#include "PanelShareView.h"
#include "SettingWidget.h"
#include "model/ChatroomMe.h"
#include "ui/MySlider.h"
#include "ui/UiTimerFactory.h"
#include "ui/UiTimer.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

// The toolbar's images live in this library's resource file; a static library has to load
// them explicitly, outside any namespace.
static void initDisplayResources()
{
    Q_INIT_RESOURCE(display);
}

namespace {

const char kImages[] = ":/Resources/chatroom_/chatroom_display/toolbarBtn/";

// A style sheet with the button's border image in its three states.
QString looks(const QString &selector, const char *normal, const char *hover, const char *pressed,
              const QString &extra = QString())
{
    const QString prefix = QString::fromLatin1(kImages);
    // Builds one rule: selector "QPushButton", pseudo ":hover" and image "a.png" give
    // "QPushButton:hover{border-image:url(<prefix>a.png);}", with the extra properties before the
    // closing brace.
    auto state = [&](const QString &pseudo, const char *image) {
        return selector + pseudo + "{border-image:url(" + prefix + image + ");" + extra + "}";
    };
    // The pressed rule comes last because a pressed button is usually hovered too, and of two
    // equally specific rules the later one wins.
    return state("", normal) + state(":hover", hover) + state(":pressed", pressed);
}

QString clockText(int s)
{
    // Each field is padded to two digits: 3725 seconds give 1, 125 / 60 = 2 and 5, so "01:02:05".
    // From 100 hours on the first field simply grows wider.
    return QString("%1:%2:%3")
        .arg(s / 3600, 2, 10, QChar('0'))
        .arg((s % 3600) / 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
}

} // namespace

DisplayPanel::DisplayPanel(QWidget *parent, VelmarConfig *config, UiTimerFactory *timers)
    : QWidget(parent)
    , m_config(config)
{
    // Must run before the style sheets below name images by their resource paths.
    initDisplayResources();
    resize(678, 649);

    auto *container = new QLabel(this);
    container->setObjectName("labDisplayContainer");
    container->setGeometry(0, 0, 678, 649);

    m_panelShare = new PanelShareView(this, timers);
    m_panelShare->setObjectName("panelShare");
    m_panelShare->setGeometry(31, 127, 618, 472);
    m_panelShare->setFocusPolicy(Qt::StrongFocus);
    m_panelShare->setAutoFillBackground(false);

    m_widBar = new QWidget(this);
    m_widBar->setObjectName("widBar");
    m_widBar->setGeometry(0, 606, 671, 39);

    m_btnVideo = toolButton("btnVideo", QRect(5, 10, 28, 28), QStringLiteral("视频"), true, m_widBar);
    m_btnAudio = toolButton("btnAudio", QRect(41, 10, 28, 28), QStringLiteral("语音"), true, m_widBar);
    m_btnVolume = toolButton("btnVolume", QRect(78, 10, 28, 28), QStringLiteral("音量"), true, m_widBar);
    m_btnSetting = toolButton("btnSetting", QRect(116, 10, 28, 28), QStringLiteral("设置"), false, m_widBar);
    auto separator = [&](const char *name, int x) {
        auto *line = new QLabel(m_widBar);
        line->setObjectName(name);
        line->setGeometry(x, 10, 2, 28);
    };
    separator("labDispalyPartline1", 154);
    m_btnDesktopShare = toolButton("btnDesktopShare", QRect(171, 10, 89, 28),
                                   QStringLiteral("桌面共享"), true, m_widBar);
    m_btnDesktopControl = toolButton("btnDesktopControl", QRect(270, 10, 89, 28),
                                     QStringLiteral("桌面控制"), true, m_widBar);
    separator("labDispalyPartline2", 367);
    m_btnFileShare = toolButton("btnFileShare", QRect(376, 10, 89, 28),
                                QStringLiteral("文件共享"), false, m_widBar);
    separator("labDispalyPartline3", 470);
    m_btnDesktopMax = toolButton("btnDesktopMax", QRect(478, 10, 65, 28),
                                 QStringLiteral("视频/桌面 全屏显示"), true, m_widBar);
    m_btnShowLocalRenderer = toolButton("btnShowLocalRenderer", QRect(550, 10, 28, 28),
                                        QStringLiteral("显示/隐藏本地视频"), true, m_widBar);

    // Builds a hidden 30 x 109 pop-up with a slider above a small toggle, and hands both back
    // through the pointer arguments. The microphone and speaker pop-ups differ only in names and x
    // position.
    auto popUp = [&](const char *name, int x, const char *button, QPushButton **toggle,
                     const char *slider, MySlider **level) {
        auto *w = new QWidget(this);
        w->setObjectName(name);
        w->setGeometry(x, 503, 30, 109);
        *toggle = toolButton(button, QRect(3, 85, 21, 21), QString(), true, w);
        *level = new MySlider(w);
        (*level)->setObjectName(slider);
        (*level)->setGeometry(5, 10, 19, 71);
        w->hide();
        return w;
    };
    m_widVolume = popUp("widVolume", 79, "btnwidVolumeV", &m_btnwidVolumeV, "slWidVolume",
                        &m_slWidVolume);
    m_widAudioV = popUp("widAudioV", 41, "btnwidAudioV", &m_btnwidAudioV, "slWidAudioV",
                        &m_slWidAudioV);
    // The pop-ups' places in the panel, put back when full screen ends, since there they are moved
    // under their buttons.
    m_audioHome = m_widAudioV->pos();
    m_volumeHome = m_widVolume->pos();
    // showClockIfDue measures the toolbar's displacement from this position, so it needs a value
    // before full screen is first entered.
    m_barHomePos = m_widBar->pos();
    m_barHomeSize = m_widBar->size();

    // The call clock at the toolbar's right end; it shows only in the full-screen window.
    m_clockLabel = new QLabel(m_widBar);
    m_clockLabel->setObjectName("labCallClock");
    QFont font(QStringLiteral("微软雅黑"));
    font.setPointSize(12);
    m_clockLabel->setFont(font);
    m_clockLabel->setStyleSheet("color:red;");
    m_clockLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QFontMetrics metrics(font);
    // The sample text has one hour position more than the usual "01:02:05", which leaves room for
    // long calls.
    const int clockWidth = metrics.horizontalAdvance("hhh:mm:ss");
    // Flush with the bar's right edge. The top lies a third of the text height above the middle:
    // with the bar 39 high and text 21 high, 39 / 2 - 21 / 3 = 19 - 7 = 12.
    m_clockLabel->setGeometry(m_widBar->width() - clockWidth,
                              m_widBar->height() / 2 - metrics.height() / 3, clockWidth,
                              metrics.height());
    m_clockLabel->hide();
    // A caller may pass its own timer factory; with null the system one is used.
    // slotSendTimeToDisplay starts the timer when the first call time arrives.
    m_clockTimer = (timers ? timers : UiTimerFactory::system())
                       ->createTimer("callClock", 1000, false, this);

    // Made on the panel's parent when there is one, so the settings are not confined to the
    // panel's area. It goes a quarter of the way in: a parent of 800 x 600 puts it at 200, 150.
    QWidget *settingParent = parent ? parent : this;
    m_settingWidget = new SettingWidget(settingParent, m_config);
    m_settingWidget->move(settingParent->width() / 4, settingParent->height() / 4);
    m_settingWidget->hide();

    // The idle state, which clearContent restores: desktop control waits for sharing to be on, and
    // full screen for CloseFullWindows(true).
    m_btnDesktopShare->setEnabled(true);
    m_btnDesktopControl->setEnabled(false);
    m_btnDesktopMax->setEnabled(false);
    m_btnShowLocalRenderer->hide();
    // The two pop-up toggles start unchecked but mean opposite things: unchecked is sound on for
    // the speaker, and off for the microphone.
    setSpeakerLook(false);
    setMicrophoneLook(false);
    setFileShareLook();

    // Connected after the set-up above, so that building the panel runs none of these slots.
    connect(m_btnVideo, &QPushButton::toggled, this, &DisplayPanel::slotBtnVideoToggled);
    connect(m_btnAudio, &QPushButton::toggled, this, &DisplayPanel::slotBtnAudioToggled);
    connect(m_btnVolume, &QPushButton::toggled, this, &DisplayPanel::slotBtnVolumeToggled);
    connect(m_btnDesktopShare, &QPushButton::toggled, this,
            &DisplayPanel::slotBtnDesktopShareToggled);
    connect(m_btnDesktopControl, &QPushButton::toggled, this,
            &DisplayPanel::slotBtnDesktopControlToggled);
    connect(m_btnDesktopMax, &QPushButton::toggled, this, &DisplayPanel::slotBtnDesktopMaxToggled);
    connect(m_btnFileShare, &QPushButton::clicked, this, &DisplayPanel::slotBtnFileShareClicked);
    connect(m_btnSetting, &QPushButton::clicked, this, &DisplayPanel::slotBtnSettingClicked);
    connect(m_btnwidVolumeV, &QPushButton::toggled, this, &DisplayPanel::slotBtnWidVolumeVToggled);
    connect(m_slWidVolume, &QSlider::valueChanged, this, &DisplayPanel::slotWidVolumeSChanged);
    connect(m_btnwidAudioV, &QPushButton::toggled, this, &DisplayPanel::slotBtnWidAudioVToggled);
    connect(m_slWidAudioV, &QSlider::valueChanged, this, &DisplayPanel::slotWidAudioVChanged);
    connect(m_btnShowLocalRenderer, &QPushButton::toggled, this,
            &DisplayPanel::slotBtnShowLocalRendererToggled);
    connect(m_clockTimer, &UiTimer::timeout, this, &DisplayPanel::slotTimeOutShow);
}

SettingWidget *DisplayPanel::settingWidget() const
{
    return m_settingWidget;
}

DisplayPanel::~DisplayPanel()
{
    // Cuts the links to the room member first, so nothing emitted during destruction reaches it.
    disconnectMe();
    // In full screen the render area is a window of its own, holding the toolbar and the
    // pop-ups: it goes with the panel all the same.
    if (m_panelShare->parentWidget() != this)
        delete m_panelShare;
}

QPushButton *DisplayPanel::toolButton(const char *name, const QRect &geometry, const QString &tip,
                                      bool checkable, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    button->setCheckable(checkable);
    if (!tip.isEmpty())
        button->setToolTip(tip);
    return button;
}

void DisplayPanel::setSpeakerLook(bool muted)
{
    m_btnVolume->setStyleSheet(
        muted ? looks("QPushButton", "Forbidden/volume-forbidden.png",
                      "Forbidden-hover/volume-forbidden-hover.png",
                      "Forbidden-active/volume-forbidden-hover.png")
              : looks("QPushButton", "Normal/volume-normal.png", "Hover/volume-nor-hover.png",
                      "functionActive/volume-active.png"));
}

void DisplayPanel::setMicrophoneLook(bool on)
{
    m_btnAudio->setStyleSheet(
        on ? looks("QPushButton", "Normal/audio-normal.png", "Hover/audio-nor-hover.png",
                   "functionActive/audio-normal_active.png")
           : looks("QPushButton", "Forbidden/audio-forbidden.png",
                   "Forbidden-hover/audio-forbidden-hover.png",
                   "Forbidden-active/audio-forbidden-active.png"));
}

void DisplayPanel::setFileShareLook()
{
    // The normal image depends on m_newFile, so this has to be called again whenever that flag
    // changes.
    m_btnFileShare->setStyleSheet(
        looks("QPushButton#btnFileShare",
              m_newFile ? "Normal/file-share_new.png" : "Normal/file-share_normal.png",
              "Hover/file-share_hover.png", "functionActive/file_share-active.png",
              "border:1px;outline:none;"));
}

// Devices and the room.

void DisplayPanel::setVideoDevices(bool available, const QStringList &names)
{
    m_btnVideo->setEnabled(available);
    m_btnVideo->setToolTip(available ? QStringLiteral("视频") : QStringLiteral("未检测到视频设备"));
    // The names are passed on whether or not a device is available, so the settings window follows
    // an emptied list too.
    m_settingWidget->setVideoDevices(names);
}

void DisplayPanel::setAudioInputDevices(bool available, const QStringList &names)
{
    m_btnAudio->setEnabled(available);
    m_btnAudio->setToolTip(available ? QStringLiteral("音频") : QStringLiteral("未检测到音频设备"));
    m_settingWidget->setAudioInputDevices(names);
}

void DisplayPanel::setAudioOutputDevices(bool available, const QStringList &names)
{
    m_btnVolume->setEnabled(available);
    m_settingWidget->setAudioOutputDevices(names);
}

void DisplayPanel::showDeviceInitFailed()
{
    m_settingWidget->showDeviceInitFailed();
}

void DisplayPanel::slotChatroomEntered(ChatroomMe *me)
{
    // The former member is unlinked first; otherwise one button press would act on both. A null
    // member leaves the panel linked to none, but the render parent is still announced below.
    disconnectMe();
    m_me = me;
    if (me) {
        // The handles are collected so that disconnectMe can undo exactly these links and leave
        // other connections of the same objects alone.
        m_meConnections
            << connect(this, &DisplayPanel::sigTurnVideoOn, me, &ChatroomMe::slotTurnVideoOn)
            << connect(this, &DisplayPanel::sigTurnAudioOn, me, &ChatroomMe::slotTurnAudioOn)
            << connect(this, &DisplayPanel::sigTurnDesktopShareOn, me,
                       &ChatroomMe::slotTurnDesktopShareOn)
            << connect(this, &DisplayPanel::sigTurnDesktopControlOn, me,
                       &ChatroomMe::slotTurnDesktopControlOn)
            << connect(this, &DisplayPanel::sigSetVolume, me, &ChatroomMe::slotSetVolume)
            << connect(this, &DisplayPanel::sigSetInputVolume, me, &ChatroomMe::slotSetInputVolume)
            << connect(this, &DisplayPanel::sigSetLocalShow, me, &ChatroomMe::slotSetLocalShow)
            << connect(m_settingWidget.data(), &SettingWidget::sigSetAllowRemoteCopy, me,
                       &ChatroomMe::slotSetAllowRemoteCopy)
            // The share button back off when sharing could not start: after the toggle that
            // asked for it has been handled.
            << connect(
                   me, &ChatroomMe::sigDesktopShareFailed, this,
                   [this] { m_btnDesktopShare->setChecked(false); }, Qt::QueuedConnection)
            << connect(me, &ChatroomMe::sigUpdateDisplayPanelDesktopStatus, this,
                       &DisplayPanel::slotUpdateDisplayPanelDesktopStatus, Qt::UniqueConnection);
        // The signal above reports later changes only, so the present setting is handed over once
        // here.
        me->slotSetAllowRemoteCopy(m_settingWidget->allowRemoteCopy());
    }
    // winId() creates the native window if there is none yet, so the id sent out is usable at
    // once.
    emit sigSetRenderParent(quint64(m_panelShare->winId()));
}

void DisplayPanel::disconnectMe()
{
    for (const QMetaObject::Connection &c : qAsConst(m_meConnections))
        disconnect(c);
    m_meConnections.clear();
    m_me = nullptr;
}

void DisplayPanel::slotUpdateDisplayPanelDesktopStatus(bool enabled, bool checked)
{
    m_btnDesktopShare->setEnabled(enabled);
    // A changed state runs slotBtnDesktopShareToggled just as a click does, and so emits
    // sigTurnDesktopShareOn; an unchanged state emits nothing.
    m_btnDesktopShare->setChecked(checked);
}

void DisplayPanel::slotUpdateDisplayPanelControlStatus(bool enabled, bool checked)
{
    m_btnDesktopControl->setEnabled(enabled);
    m_btnDesktopControl->setChecked(checked);
}

void DisplayPanel::clearContent()
{
    // Comes first because the unchecking below runs the toggle handlers, whose "turn off" signals
    // must not reach the member of the room that was left.
    disconnectMe();
    // The room is gone: no full-screen window stays behind with a disabled button.
    if (m_fullScreen)
        m_btnDesktopMax->setChecked(false);
    m_btnVolume->setChecked(false);
    m_btnAudio->setChecked(false);
    m_btnVideo->setChecked(false);
    m_btnwidAudioV->setChecked(false);
    m_btnwidVolumeV->setChecked(false);
    // Control is switched off before sharing. slotBtnDesktopShareToggled would uncheck it as well,
    // but then finds nothing left to do.
    m_btnDesktopControl->setChecked(false);
    m_btnDesktopShare->setChecked(false);
    m_btnDesktopControl->setEnabled(false);
    m_btnDesktopMax->setEnabled(false);
    m_btnDesktopShare->setEnabled(true);
    m_btnShowLocalRenderer->hide();
    LOG(LS_INFO) << "DisplayPanel::clearContent()";
    m_widBar->update();
    m_clockTimer->stop();
    // -1 stands for "no call": slotBtnDesktopMaxToggled then leaves the clock's text alone, hides
    // the label and stops the timer.
    m_callSeconds = -1;
    m_clockLabel->clear();
    m_clockLabel->hide();
    // False marks this as a reset; a click on the button sends true.
    emit sigBtnFileShareClicked(false);
}

void DisplayPanel::markNewFile()
{
    m_newFile = true;
    setFileShareLook();
}

// The call clock.

void DisplayPanel::setClockText()
{
    m_clockLabel->setText(clockText(m_callSeconds));
}

void DisplayPanel::showClockIfDue()
{
    // A toolbar more than 10 pixels above or below its home place is taken as being in the
    // full-screen window: with home y 606, y 1041 shows the clock and y 600 does not. This method
    // only shows the label; hiding it is left to the callers' other paths.
    if (qAbs(m_widBar->y() - m_barHomePos.y()) > 10 && m_callSeconds > 0)
        m_clockLabel->show();
}

void DisplayPanel::slotSendTimeToDisplay(const QString &seconds)
{
    // Text that is not a number converts to 0 and so sets the clock to zero; negative values are
    // dropped.
    const int s = seconds.toInt();
    if (s < 0)
        return;
    m_callSeconds = s;
    // A running timer is left alone, so a new report corrects the count without shifting the
    // rhythm of the ticks.
    if (!m_clockTimer->isActive())
        m_clockTimer->start(1000);
    setClockText();
    showClockIfDue();
}

void DisplayPanel::slotTimeOutShow()
{
    // Between reports the panel counts by itself from the last value received: 59 becomes 60 and
    // shows as "00:01:00".
    ++m_callSeconds;
    setClockText();
    showClockIfDue();
}

void DisplayPanel::slotSendTimeToEnd(const QString &seconds)
{
    // Stopped before the final value is set, so the total stays on the label and is not counted
    // further.
    m_clockTimer->stop();
    m_callSeconds = seconds.toInt();
    setClockText();
}

// The toolbar.

void DisplayPanel::slotBtnVideoToggled(bool on)
{
    if (on) {
        // The button is checked while the local picture is hidden, so unchecking asks for the
        // picture to be shown. If it was already unchecked, no signal goes out.
        m_btnShowLocalRenderer->setChecked(false);
        m_btnShowLocalRenderer->show();
        // Video and desktop sharing exclude each other. The nested call runs the share handler's
        // off branch, which does not touch the video button, so the two cannot loop; "share off"
        // is emitted before "video on".
        if (m_btnDesktopShare->isChecked())
            m_btnDesktopShare->setChecked(false);
    } else {
        // Checking emits sigSetLocalShow(false) through the button's slot, so the preview goes
        // before the video is turned off.
        m_btnShowLocalRenderer->setChecked(true);
        m_btnShowLocalRenderer->hide();
    }
    emit sigTurnVideoOn(on);
    m_widBar->update();
}

void DisplayPanel::slotBtnDesktopShareToggled(bool on)
{
    if (on) {
        // Control can be chosen only while the desktop is shared; the off branch takes it away
        // again.
        m_btnDesktopControl->setEnabled(true);
        if (m_btnVideo->isChecked())
            m_btnVideo->setChecked(false);
        emit sigNotifyStateChanged(QStringLiteral("您已打开桌面共享"));
    } else {
        // Unchecking runs the control handler at once, so "control off" is emitted before "share
        // off" below.
        m_btnDesktopControl->setChecked(false);
        m_btnDesktopControl->setEnabled(false);
        emit sigNotifyStateChanged(QStringLiteral("您已关闭桌面共享"));
    }
    emit sigTurnDesktopShareOn(on);
    m_widBar->update();
}

void DisplayPanel::slotBtnDesktopControlToggled(bool on)
{
    emit sigNotifyStateChanged(on ? QStringLiteral("您已开启桌面控制")
                                  : QStringLiteral("您已关闭桌面控制"));
    emit sigTurnDesktopControlOn(on);
    m_widBar->update();
}

void DisplayPanel::slotBtnShowLocalRendererToggled(bool hidden)
{
    // The button's checked state means hidden, the signal's argument means shown, hence the
    // negation.
    emit sigSetLocalShow(!hidden);
    m_widBar->update();
}

void DisplayPanel::slotBtnFileShareClicked()
{
    if (m_newFile) {
        m_newFile = false;
        setFileShareLook();
    }
    emit sigBtnFileShareClicked(true);
    m_widBar->update();
}

void DisplayPanel::slotBtnSettingClicked()
{
    // The devices are asked for at each opening, before the window is shown, so that it need not
    // rely on the lists from the last time.
    emit sigGetAudioInputDevice();
    emit sigGetVideoDevice();
    emit sigGetAudioOutputDevice();
    m_settingWidget->unblockDeviceSignals();
    m_settingWidget->show();
    m_settingWidget->raise();
    m_widBar->update();
}

void DisplayPanel::popUpToggled(QWidget *popUp, QPushButton *button)
{
    // The pop-up's own state decides, not the button's, so each toggle flips it. isHidden() looks
    // at the widget's own flag and gives the right answer even while the panel around it is not
    // shown.
    if (!popUp->isHidden()) {
        popUp->hide();
    } else {
        // In full screen the pop-up is a child of the render area, while the button's position is
        // relative to the toolbar. With the button at 41, 10 and the bar at x 400, the pop-up goes
        // to 441, 40. In the panel it keeps its home place.
        if (m_fullScreen)
            popUp->move(button->x() + m_widBar->x(), button->y() + 30);
        popUp->show();
        popUp->raise();
    }
    // Auto-hiding is allowed only with both pop-ups closed, so opening either one suspends it.
    m_panelShare->setAutoHideEnabled(m_widAudioV->isHidden() && m_widVolume->isHidden());
    m_widBar->update();
}

void DisplayPanel::slotBtnAudioToggled(bool)
{
    popUpToggled(m_widAudioV, m_btnAudio);
}

void DisplayPanel::slotBtnVolumeToggled(bool)
{
    popUpToggled(m_widVolume, m_btnVolume);
}

void DisplayPanel::slotDisplayPanelHideWidget()
{
    // A button that is already unchecked emits no toggled signal, so this does not flip a closed
    // pop-up open.
    m_btnAudio->setChecked(false);
    m_btnVolume->setChecked(false);
}

// Speaker and microphone. A level of 0 is never kept as the level to restore: muting by
// moving a slider to 0 and unmuting brings back the level from before.

void DisplayPanel::slotBtnWidVolumeVToggled(bool muted)
{
    setSpeakerLook(muted);
    m_speakerMuted = muted;
    // The slider is still above 0 when the button did the muting, and its value is remembered.
    // When the slider itself jumped from 60 to 0, the value is 0 and the remembered 60 stays.
    if (muted) {
        if (m_slWidVolume->value() > 0)
            m_speakerLevel = m_slWidVolume->value();
        emit sigSetVolume(0);
    } else {
        if (m_slWidVolume->value() == 0) {
            // Without the blocker, setValue would enter slotWidVolumeSChanged, which would send
            // the same volume a second time.
            const QSignalBlocker quiet(m_slWidVolume);
            m_slWidVolume->setValue(m_speakerLevel);
        }
        emit sigSetVolume(m_speakerLevel);
    }
    m_widBar->update();
}

void DisplayPanel::slotWidVolumeSChanged(int value)
{
    if (value == 0) {
        // Set here as well as in the toggle's slot, because that slot does not run if the button
        // is already checked. When it does run, it sends volume 0.
        m_speakerMuted = true;
        m_btnwidVolumeV->setChecked(true);
    } else if (m_speakerMuted) {
        m_btnwidVolumeV->setChecked(false);
    } else {
        // Ordinary moves while the sound is on: the level is both applied and remembered for the
        // next unmuting.
        m_speakerLevel = value;
        emit sigSetVolume(value);
    }
}

void DisplayPanel::slotBtnWidAudioVToggled(bool on)
{
    setMicrophoneLook(on);
    // Checked means on here, the reverse of the speaker's toggle, so the flag is the negation of
    // the argument.
    m_microphoneOff = !on;
    if (on) {
        if (m_slWidAudioV->value() == 0) {
            // Keeps slotWidAudioVChanged from sending the input level again while the slider is
            // put back.
            const QSignalBlocker quiet(m_slWidAudioV);
            m_slWidAudioV->setValue(m_microphoneLevel);
        }
        // The level goes out before the microphone is switched on, so it does not start at the 0
        // that switching off had set.
        emit sigSetInputVolume(m_microphoneLevel);
        emit sigTurnAudioOn(true);
    } else {
        // As with the speaker, a slider at 0 leaves the remembered level untouched: 40, then 0,
        // then on again gives 40.
        if (m_slWidAudioV->value() > 0)
            m_microphoneLevel = m_slWidAudioV->value();
        emit sigSetInputVolume(0);
        emit sigTurnAudioOn(false);
    }
    m_widBar->update();
}

void DisplayPanel::slotWidAudioVChanged(int value)
{
    if (value == 0) {
        m_microphoneOff = true;
        // Unchecking runs the toggle's slot, which sets the input volume to 0 and turns the audio
        // off.
        m_btnwidAudioV->setChecked(false);
    } else if (m_microphoneOff) {
        m_btnwidAudioV->setChecked(true);
    } else {
        m_microphoneLevel = value;
        emit sigSetInputVolume(value);
    }
}

// Full screen.

void DisplayPanel::CloseFullWindows(bool allowed)
{
    // The argument says whether full screen may be used, not whether to close it: true merely
    // makes the button usable and leaves the window as it is, false leaves full screen and
    // disables the button.
    LOG(LS_INFO) << "DisplayPanel::CloseFullWindows(bool bStatus)";
    LOG(LS_INFO) << (allowed ? "bStatus = true" : "bStatus = false");
    LOG(LS_INFO) << (m_fullScreen ? "bFullScreen_ = true" : "bFullScreen_ = false");
    // Full screen is left through the button's own handling while the button can still be
    // unchecked, so that button and window agree afterwards.
    if (!allowed && m_fullScreen) {
        LOG(LS_INFO) << "emit ui.btnDesktopMax->toggled(false)";
        m_btnDesktopMax->setChecked(false);
    }
    // setChecked has no effect on a button that is not checkable, so this has to follow the
    // unchecking above.
    m_btnDesktopMax->setCheckable(allowed);
    m_btnDesktopMax->setEnabled(allowed);
}

void DisplayPanel::emitRenderParent()
{
    // Call this after the render area has changed parents: a widget's native id may change when it
    // is reparented, and the renderer needs the current one. The local preview is resized after
    // the new parent is known.
    emit sigSetRenderParent(quint64(m_panelShare->winId()));
    emit sigResizeLocalPreview();
}

void DisplayPanel::slotBtnDesktopMaxToggled(bool full)
{
    LOG(LS_INFO) << "DisplayPanel::slotBtnDesktopMaxToggled(bool bStatus)";
    // Makes a repeated request harmless: without it, entering twice would record the toolbar's
    // full-screen position as its home.
    if (full == m_fullScreen)
        return;
    emit sigHideVelmar(full);
    int seconds = m_callSeconds;
    emit sigNotifyFullScreenToWeb(full, seconds);
    m_callSeconds = seconds;
    // Three cases follow from the count. At -1 the text stays, the label is hidden and the timer
    // stops. At 0 the text becomes "00:00:00" but stays hidden while the timer may run on. From 1
    // the label can show in full screen.
    if (m_callSeconds >= 0)
        setClockText();
    if (m_callSeconds < 1)
        m_clockLabel->hide();
    if (m_callSeconds < 0)
        m_clockTimer->stop();

    // Set before the widgets move, because popUpToggled, reached through the unchecking at the
    // end, places pop-ups by this flag.
    m_fullScreen = full;
    if (full) {
        LOG(LS_INFO) << "bFullScreen_ = bStatus = true";
        // Taken before the bar is handed to the full-screen window; leaving puts these values
        // back, and showClockIfDue compares against the position.
        m_barHomePos = m_widBar->pos();
        m_barHomeSize = m_widBar->size();
        m_panelShare->slotToggleFullScreen(m_widBar, true);
        for (QWidget *popUp : {m_widAudioV, m_widVolume}) {
            // A pop-up left in the panel would stay behind the full-screen window. Having a native
            // window of its own lets it be stacked over other native windows in the render area.
            popUp->setParent(m_panelShare);
            popUp->setAttribute(Qt::WA_NativeWindow);
        }
        emitRenderParent();
        if (m_callSeconds > 0)
            m_clockLabel->show();
    } else {
        LOG(LS_INFO) << "bFullScreen_ = bStatus = false";
        // The pop-ups leave the full-screen window before it goes.
        m_widAudioV->setParent(this);
        m_widAudioV->move(m_audioHome);
        m_widVolume->setParent(this);
        m_widVolume->move(m_volumeHome);
        m_panelShare->slotToggleFullScreen(m_widBar, false);
        m_widBar->setParent(this);
        // setParent puts the widget at 0, 0 and hides it, so the position has to be restored and
        // the bar shown again.
        m_widBar->move(m_barHomePos);
        m_widBar->setFixedSize(m_barHomeSize);
        m_widBar->show();
        // Sent only now, when the render area is back in the panel and its id is the final one.
        emitRenderParent();
        m_clockLabel->hide();
    }
    // Reparenting has already hidden the pop-ups, so unchecking a checked button flips its pop-up
    // open again. The explicit hides therefore have to come after both.
    m_btnAudio->setChecked(false);
    m_btnVolume->setChecked(false);
    m_widAudioV->hide();
    m_widVolume->hide();
    m_widBar->update();
}
