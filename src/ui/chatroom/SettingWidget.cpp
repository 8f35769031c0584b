/*
 * Builds the frameless settings window and turns the user's choices into signals. The device lists
 * come from outside through the set...Devices() methods, which leave the combo boxes' signals
 * blocked. A device choice is therefore announced only after unblockDeviceSignals(), and closing
 * the window blocks the boxes again. The scale and remote copy switches are not part of that
 * blocking: they start from the configuration, and each change is stored there and then emitted.
 */
#include "SettingWidget.h"

#include "model/VelmarConfig.h"
#include "ui/MsgBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>

namespace {

// The entry a box shows when its list is empty. isDevice() recognises it by this text and keeps it
// from being emitted as a device name.
const char kNoDevice[] = "未检测到设备";

const char kComboStyle[] =
    "QComboBox{ border:1px solid #b3d2e5; border-radius:3px; padding:1px 2px 1px 2px; "
    "min-width:4em;background:#fff;}QComboBox::drop-down{subcontrol-origin: padding;"
    "subcontrol-position: top right;width: 20px;background:#fff;border-radius:3px;}"
    "QComboBox::down-arrow{image: url(:/Resources/chatroom_/chatroom_chat/drop-down.png);} "
    "QComboBox QAbstractItemView::item{height:20px;}QComboBox QAbstractItemView{border:1px "
    "solid #b3d2e5;;}";

bool isDevice(const QString &text)
{
    return !text.contains(QString::fromUtf8(kNoDevice));
}

QLabel *label(const QString &name, const QString &text, const QRect &geometry, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(geometry);
    return l;
}

} // namespace

SettingWidget::SettingWidget(QWidget *parent, VelmarConfig *config)
    : QWidget(parent)
    , m_config(config ? config : VelmarConfig::instance())
{
    setWindowTitle("SettingWidget");
    setWindowIcon(QIcon(":/velmar.ico"));
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    resize(435, 425);

    auto *background = new QWidget(this);
    background->setObjectName("widSetting");
    background->setGeometry(0, 0, 435, 425);

    auto *closeButton = new QPushButton(background);
    closeButton->setObjectName("btnSettingClose");
    closeButton->setGeometry(399, 3, 30, 24);

    label("labVideoSetting", QString(), QRect(18, 54, 395, 14), background);
    label("label", QStringLiteral("选择视频设备"), QRect(31, 86, 81, 16), background);
    label("labAudioSetting", QString(), QRect(18, 153, 395, 14), background);
    label("label_2", QStringLiteral("声音输入"), QRect(31, 188, 81, 16), background);
    label("label_3", QStringLiteral("声音输出"), QRect(31, 257, 81, 16), background);
    label("labDesktopSetting", QString(), QRect(18, 323, 395, 14), background);
    label("label_6", QStringLiteral("是否允许远端复制本地内容"), QRect(53, 384, 161, 16),
          background);

    // The ::item height rule in kComboStyle takes effect with a QStyledItemDelegate; the default
    // delegate of a combo box does not honour it.
    auto *delegate = new QStyledItemDelegate(this);
    auto combo = [&](const char *name, const QRect &geometry) {
        auto *box = new QComboBox(background);
        box->setObjectName(name);
        box->setGeometry(geometry);
        box->setItemDelegate(delegate);
        box->setStyleSheet(kComboStyle);
        // Blocked from the start, so filling the boxes stays silent although the slots are
        // connected below.
        box->blockSignals(true);
        return box;
    };
    m_cbVideoDevices = combo("cbVideoDevices", QRect(30, 107, 383, 28));
    m_cbAudioInputDevices = combo("cbAudioInputDevices", QRect(30, 209, 383, 28));
    m_cbAudioOutputDevices = combo("cbAudioOutputDevices", QRect(30, 276, 383, 28));

    m_rbAuto = new QRadioButton(QStringLiteral("自适应比例"), background);
    m_rbAuto->setObjectName("rbAuto");
    m_rbAuto->setGeometry(30, 350, 91, 21);
    m_rbOriginal = new QRadioButton(QStringLiteral("原始比例"), background);
    m_rbOriginal->setObjectName("rbOriginal");
    m_rbOriginal->setGeometry(140, 350, 81, 21);
    (m_config->isDesktopViewSelfAdaptionScale() ? m_rbAuto : m_rbOriginal)->setChecked(true);

    m_chbCV = new QCheckBox(background);
    m_chbCV->setObjectName("chbCV");
    m_chbCV->setGeometry(31, 384, 13, 13);
    m_chbCV->setChecked(m_config->isAllowRemoteCopy());

    // Connected after the initial states are set, so loading the configured values neither writes
    // them back nor emits a signal.
    connect(closeButton, &QPushButton::clicked, this, &SettingWidget::slotBtnSettingCloseClicked);
    connect(m_cbVideoDevices, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SettingWidget::slotCBVideoDevicesIndexChanged);
    connect(m_cbAudioInputDevices, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SettingWidget::slotCBAudioInputDevicesIndexChanged);
    connect(m_cbAudioOutputDevices, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SettingWidget::slotCBAudioOutputDevicesIndexChanged);
    // Radio buttons with the same parent exclude each other: choosing m_rbOriginal unchecks
    // m_rbAuto, which arrives here as toggled(false). One connection covers both choices.
    connect(m_rbAuto, &QRadioButton::toggled, this, &SettingWidget::slotChbAutoToggled);
    connect(m_chbCV, &QCheckBox::toggled, this, &SettingWidget::slotChbCVToggled);
}

// Replaces the entries and leaves the signals blocked. Adding the first entry to an empty box
// moves the index from -1 to 0, which would otherwise be reported as a choice the user never made.
void SettingWidget::fill(QComboBox *box, const QStringList &names)
{
    box->blockSignals(true);
    box->clear();
    box->addItems(names);
    if (names.isEmpty())
        box->addItem(QString::fromUtf8(kNoDevice));
}

void SettingWidget::setAudioInputDevices(const QStringList &names)
{
    fill(m_cbAudioInputDevices, names);
}

void SettingWidget::setAudioOutputDevices(const QStringList &names)
{
    fill(m_cbAudioOutputDevices, names);
}

// Refills the list and selects the last chosen camera again by name, silently because fill() has
// blocked the signals. If B was chosen and the new list is A, B, index 1 is selected. If B is
// absent, the first entry stays selected but B stays remembered for a later list. Among equal
// names the last one wins.
void SettingWidget::setVideoDevices(const QStringList &names)
{
    fill(m_cbVideoDevices, names);
    if (m_lastVideoDevice.isEmpty())
        return;
    for (int i = 0; i < m_cbVideoDevices->count(); ++i)
        if (m_cbVideoDevices->itemText(i) == m_lastVideoDevice)
            m_cbVideoDevices->setCurrentIndex(i);
}

// Signals raised while blocked are dropped, not delivered later. Blocking is not counted, so a
// single call with false undoes several with true.
void SettingWidget::blockDeviceSignals(bool block)
{
    m_cbVideoDevices->blockSignals(block);
    m_cbAudioInputDevices->blockSignals(block);
    m_cbAudioOutputDevices->blockSignals(block);
}

void SettingWidget::unblockDeviceSignals()
{
    blockDeviceSignals(false);
}

void SettingWidget::showDeviceInitFailed()
{
    MsgBox *box = MsgBox::instance(this);
    box->setInfo(QStringLiteral("墨舟"), QStringLiteral("亲，设备初始化失败！"), MsgBox::Warning,
                 true, 0);
    box->exec();
}

bool SettingWidget::allowRemoteCopy() const
{
    return m_chbCV->isChecked();
}

// Hides the window instead of destroying it, so the lists and selections remain. After showing it
// again, unblockDeviceSignals() is needed before device choices are emitted.
void SettingWidget::slotBtnSettingCloseClicked()
{
    blockDeviceSignals(true);
    hide();
}

void SettingWidget::slotCBVideoDevicesIndexChanged(int)
{
    // Kept as a name, not an index, because the same index may mean another device once
    // setVideoDevices() has rebuilt the list.
    m_lastVideoDevice = m_cbVideoDevices->currentText();
    if (isDevice(m_lastVideoDevice))
        emit sigSetVideoDevice(m_lastVideoDevice);
}

void SettingWidget::slotCBAudioInputDevicesIndexChanged(int)
{
    const QString name = m_cbAudioInputDevices->currentText();
    if (isDevice(name))
        emit sigSetAudioInputDevice(name);
}

void SettingWidget::slotCBAudioOutputDevicesIndexChanged(int)
{
    const QString name = m_cbAudioOutputDevices->currentText();
    if (isDevice(name))
        emit sigSetAudioOutputDevice(name);
}

// Receives true for the adaptive scale and false when the original one is chosen.
void SettingWidget::slotChbAutoToggled(bool scaled)
{
    m_config->setDesktopViewSelfAdaptionScale(scaled);
    emit sigSetDesktopViewScale(scaled);
}

void SettingWidget::slotChbCVToggled(bool allowed)
{
    m_config->setAllowRemoteCopy(allowed);
    emit sigSetAllowRemoteCopy(allowed);
}

// A frameless window has no title bar to drag, so these three handlers move it. Positions are
// global because local ones shift along with the window.
void SettingWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && !m_dragging) {
        m_dragging = true;
        m_dragOrigin = event->globalPos();
    }
    QWidget::mousePressEvent(event);
}

void SettingWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging) {
        // Moves by the distance since the previous event. With the window at (100, 100) and the
        // origin at (500, 300), a pointer at (510, 305) moves it to (110, 105). The origin must
        // then follow the pointer, or the next event would add those 10 and 5 pixels again.
        move(pos() + event->globalPos() - m_dragOrigin);
        m_dragOrigin = event->globalPos();
        setWindowOpacity(0.8);
    }
    QWidget::mouseMoveEvent(event);
}

void SettingWidget::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing any button ends the drag and restores the opacity that mouseMoveEvent() lowered.
    m_dragging = false;
    setWindowOpacity(1.0);
    QWidget::mouseReleaseEvent(event);
}
