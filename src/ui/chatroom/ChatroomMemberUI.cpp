// Kit headers first: Qt's keyword macros would break them.
#include "kit/base/logging.h"

#include "ChatroomMemberUI.h"

#include "model/ChatroomMember.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QVariant>

namespace {

// The blink phases, shared by all rows: rows that blink together advance one counter.
unsigned g_connectionBlinks = 0;
// Unsigned, so the count wraps from its largest value, which is odd, to 0, and the on and off
// pictures go on taking turns.
unsigned g_desktopBlinks = 0;

// How one status icon looks. The two image paths are relative to ImageFolder, and statusTip also
// names the status in the log.
struct StatusLook {
    const char *statusTip;
    const char *toolTip;
    const char *on;
    const char *off;
};

// Indexed by ChatroomMemberUI::Status, so the entries must keep the order of that enum. A new
// status needs an entry at the same place, or its label gets null texts and paths.
const StatusLook Looks[ChatroomMemberUI::StatusCount] = {
    {"Video", "视频状态", "member-status-on/video-on.png", "member-status-off/video-off.png"},
    {"Audio", "音频状态", "member-status-on/audio-on.png", "member-status-off/audio-off.png"},
    {"DesktopShare", "桌面共享状态", "member-status-on/share-on.png",
     "member-status-off/share-off.png"},
    {"Control", "控制状态", "member-status-on/control-on.png", "member-status-off/control-off.png"},
    {"User status", "连接状态", "member-status-on/RSSI.png", "member-status-off/RSSI.png"},
};

// Takes the place of the "on" picture of Connection when the connection type contains "relay".
const char RelayImage[] = "member-status-on/RSSI-relay.png";
// Key of the label property that holds the shown path. A pixmap does not tell where it was loaded
// from, so setImage() notes the path here for image() to read.
const char ImageProperty[] = "image";

} // namespace

const char *const ChatroomMemberUI::ImageFolder = ":/Resources/chatroom_/chatroom_member/";

// A member's nick wins over |userId|, which counts only when |member| is null. The timers are made
// before the check for an existing row, because the slots and the destructor use them even when
// this object has no row. Without a row the labels stay null and setImage() does nothing.
ChatroomMemberUI::ChatroomMemberUI(QTableWidget *table, ChatroomMember *member,
                                   const QString &userId, QObject *parent)
    : QObject(parent), m_userId(member ? member->nick() : userId), m_member(member)
{
    // Single shot: the timeout slot starts the timer again for as long as the blink is to last.
    m_reconnectingTimer = new QTimer(this);
    m_reconnectingTimer->setSingleShot(true);
    m_reconnectingTimer->setInterval(BlinkMs);
    connect(m_reconnectingTimer, &QTimer::timeout, this,
            &ChatroomMemberUI::slotReconnectingTimeout);
    m_desktopReconnectingTimer = new QTimer(this);
    m_desktopReconnectingTimer->setSingleShot(true);
    m_desktopReconnectingTimer->setInterval(BlinkMs);
    connect(m_desktopReconnectingTimer, &QTimer::timeout, this,
            &ChatroomMemberUI::slotDesktopReconnectingTimeout);

    // Rows are told apart by the id column: the nickname column changes when the nickname
    // arrives.
    if (rowOf(table, m_userId) >= 0)
        return;
    m_hasRow = true;
    int row = 0;
    if (member) {
        // Inserting at rowCount() appends: with rows 0 to 2 in the table the new one is row 3.
        row = table->rowCount();
        table->insertRow(row);
    } else {
        // The other rows move down by one. That is harmless, as rows are looked up by id and no
        // row number is kept.
        table->insertRow(0);
    }
    // Column 0 is the key that rowOf() searches. Column 2 starts with the same id, so the row has
    // a readable name until the nickname comes.
    table->setItem(row, 0, new QTableWidgetItem(m_userId));
    table->setItem(row, 1, new QTableWidgetItem(QIcon(QString(ImageFolder) + "member-male.png"),
                                                QString()));
    table->setItem(row, 2, new QTableWidgetItem(m_userId));

    // Made without a parent, as setCellWidget() below hands it to the table. The labels are
    // children of the bar and die with it, which turns the pointers in m_labels null.
    auto *bar = new QWidget;
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int s = 0; s < StatusCount; ++s) {
        auto *label = new QLabel(bar);
        label->setFixedSize(32, 16);
        label->setProperty("userid", m_userId);
        label->setStatusTip(QString::fromUtf8(Looks[s].statusTip));
        label->setToolTip(QString::fromUtf8(Looks[s].toolTip));
        // Must be stored before setImage() is called, which finds the label through m_labels.
        m_labels[s] = label;
        layout->addWidget(label);
        setImage(Status(s), Looks[s].off);
    }
    layout->addStretch();
    table->setCellWidget(row, 3, bar);
}

ChatroomMemberUI::~ChatroomMemberUI()
{
    // The timers are children of this object and still exist here, since QObject deletes children
    // only after this body has run. The table keeps the row's cells.
    m_reconnectingTimer->stop();
    m_desktopReconnectingTimer->stop();
}

// Compares the whole id, case included, and returns the first match. Rows with no item in column 0
// are passed over, and an empty table gives -1.
int ChatroomMemberUI::rowOf(const QTableWidget *table, const QString &userId)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *item = table->item(row, 0);
        if (item && item->text() == userId)
            return row;
    }
    return -1;
}

QString ChatroomMemberUI::image(Status which) const
{
    QLabel *label = m_labels[which];
    return label ? label->property(ImageProperty).toString() : QString();
}

// The one place where an icon changes, so the pixmap and the noted path stay in step. The label is
// null if the row was never made or its cells are gone.
void ChatroomMemberUI::setImage(Status which, const QString &relativePath)
{
    QLabel *label = m_labels[which];
    if (!label)
        return;
    const QString path = ImageFolder + relativePath;
    label->setPixmap(QPixmap(path));
    label->setProperty(ImageProperty, path);
}

void ChatroomMemberUI::logState(Status which, bool on) const
{
    LOG(LS_INFO) << "member row " << m_userId.toStdString() << " " << Looks[which].statusTip
                 << (on ? " on" : " off");
}

void ChatroomMemberUI::slotUpdateMemberPanelVideoStatus(bool on)
{
    setImage(Video, on ? Looks[Video].on : Looks[Video].off);
    logState(Video, on);
}

void ChatroomMemberUI::slotUpdateMemberPanelAudioStatus(bool on)
{
    setImage(Audio, on ? Looks[Audio].on : Looks[Audio].off);
    logState(Audio, on);
}

void ChatroomMemberUI::slotUpdateMemberPanelControlStatus(bool on)
{
    setImage(Control, on ? Looks[Control].on : Looks[Control].off);
    logState(Control, on);
}

void ChatroomMemberUI::slotUpdateMemberPanelDesktopStatus(bool on)
{
    // A definite state ends the blink; otherwise the next timeout would paint over the icon set
    // here.
    m_desktopReconnectingTimer->stop();
    setImage(DesktopShare, on ? Looks[DesktopShare].on : Looks[DesktopShare].off);
    logState(DesktopShare, on);
}

void ChatroomMemberUI::slotUpdateMemberPanelConnectionStatus(const QString &type,
                                                             bool connected)
{
    // Set before the timer is touched, as slotReconnectingTimeout() reads it to decide whether to
    // go on.
    m_connected = connected;
    if (connected) {
        m_reconnectingTimer->stop(); // the blink is over
        setImage(Connection, type.contains("relay") ? RelayImage : Looks[Connection].on);
        logState(Connection, true);
    } else {
        // The icon keeps its picture until the first timeout, BlinkMs later. Another report of a
        // lost connection in the meantime starts that wait afresh.
        m_reconnectingTimer->start();
    }
}

void ChatroomMemberUI::slotUpdateMemberPanelDesktopConnectionStatus(bool connected)
{
    m_desktopConnected = connected;
    if (connected) {
        m_desktopReconnectingTimer->stop();
        setImage(DesktopShare, Looks[DesktopShare].on);
    } else {
        m_desktopReconnectingTimer->start();
    }
}

void ChatroomMemberUI::slotHangupCall(bool)
{
    // Null for the local user's row, and also once the member model has been deleted.
    if (m_member)
        m_member->HangupMemberCall();
}

void ChatroomMemberUI::slotReconnectingTimeout()
{
    if (m_connected)
        return;
    // The old count picks the picture: a count of 4 is even, shows "on" and leaves 5, so the next
    // timeout shows "off".
    const unsigned phase = g_connectionBlinks++;
    setImage(Connection, phase % 2 ? Looks[Connection].off : Looks[Connection].on);
    m_reconnectingTimer->start();
}

void ChatroomMemberUI::slotDesktopReconnectingTimeout()
{
    // No new start here, so the blink ends by itself once the tunnel is up.
    if (m_desktopConnected)
        return;
    const unsigned phase = g_desktopBlinks++;
    setImage(DesktopShare, phase % 2 ? Looks[DesktopShare].off : Looks[DesktopShare].on);
    m_desktopReconnectingTimer->start();
}
