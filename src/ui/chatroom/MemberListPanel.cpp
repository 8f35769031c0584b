// Kit headers first: Qt's keyword macros would break them.
#include "kit/base/logging.h"

#include "MemberListPanel.h"

#include "ChatroomMemberUI.h"
#include "model/ChatroomMe.h"
#include "model/ChatroomMember.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

// Kept as a function outside any namespace, because Q_INIT_RESOURCE declares an external function
// and would not link from inside one.
static void initRoomResources()
{
    Q_INIT_RESOURCE(room);
}

MemberListPanel::MemberListPanel(QWidget *parent) : QWidget(parent)
{
    initRoomResources();
    // The height is the 33 pixel title plus 80 for the table, which is two rows of 40.
    setFixedSize(318, 113);
    m_title = new QLabel(this);
    m_title->setObjectName("labMemberTitle");
    m_title->setGeometry(0, 0, 318, 33);

    m_table = new QTableWidget(0, 4, this);
    m_table->setObjectName("tblMemberList");
    m_table->setGeometry(0, 33, 318, 80);
    m_table->setHorizontalHeaderLabels({"username", "pic", "user", "status"});
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setDefaultSectionSize(40);
    m_table->verticalHeader()->setDefaultSectionSize(40);
    m_table->setColumnWidth(0, 1);
    m_table->setColumnWidth(1, 33);
    m_table->setColumnWidth(2, 120);
    m_table->setColumnWidth(3, 165);
    // The hidden column holds each row's user id, which is how rows are found again. The visible
    // ones add up to the panel's width: 33 + 120 + 165 = 318.
    m_table->setColumnHidden(0, true);
    m_table->setShowGrid(false);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setStyleSheet("selection-background-color:lightblue;");
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The columns fill the width; a scroll bar across would hide the second row.
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

MemberListPanel::~MemberListPanel()
{
    // Must happen here: the table was created before the row objects, so the base class's child
    // cleanup would delete it while they still exist.
    clearContent();
}

QStringList MemberListPanel::rowIds() const
{
    QStringList ids;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *item = m_table->item(row, 0);
        // A row without an id item gives an empty string, so list positions keep matching table
        // rows.
        ids << (item ? item->text() : QString());
    }
    return ids;
}

void MemberListPanel::logRows()
{
    LOG(LS_INFO) << "MemberListPanel rows: " << rowIds().join(",").toStdString();
}

void MemberListPanel::dropRow(ChatroomMemberUI *row)
{
    if (!row)
        return;
    // Both values are read now because the object is gone by the time the table is searched. The
    // index is looked up by id at that point, since earlier removals shift the rows below them.
    // The caller must replace or remove its own pointer to the row; nothing here resets m_local or
    // m_remote.
    const bool hadRow = row->hasRow();
    const QString id = row->userId();
    // The row object and its timers go before the labels they drive.
    delete row;
    if (hadRow) {
        const int index = ChatroomMemberUI::rowOf(m_table, id);
        if (index >= 0)
            m_table->removeRow(index);
    }
}

void MemberListPanel::addLocalMember(ChatroomMe *me)
{
    // A local member of an earlier entry gives way to this one.
    dropRow(m_local);
    // This row has no member model; the signals of me drive it instead. Deleting the previous row
    // has already cut its connections to an earlier model.
    m_local = new ChatroomMemberUI(m_table, nullptr, me->nick(), this);
    m_local->slotUpdateMemberPanelConnectionStatus(QString(), true);
    // Sent only once the row exists, since slotSetMemberIcon discards an answer for an id that has
    // no row, and a directly connected receiver may answer at once.
    emit sigGetMemberIcon(m_local->userId());
    connect(me, &ChatroomMe::sigUpdateMemberPanelMyVideoStatus, m_local,
            &ChatroomMemberUI::slotUpdateMemberPanelVideoStatus);
    connect(me, &ChatroomMe::sigUpdateMemberPanelMyAudioStatus, m_local,
            &ChatroomMemberUI::slotUpdateMemberPanelAudioStatus);
    connect(me, &ChatroomMe::sigUpdateMemberPanelMyDesktopStatus, m_local,
            &ChatroomMemberUI::slotUpdateMemberPanelDesktopStatus);
    connect(me, &ChatroomMe::sigUpdateMemberPanelMyControlStatus, m_local,
            &ChatroomMemberUI::slotUpdateMemberPanelControlStatus);
    logRows();
}

void MemberListPanel::slotNotifyMemberPanelMemberEntered(ChatroomMember *member)
{
    const QString nick = member->nick();
    ChatroomMemberUI *existing = m_remote.value(nick);
    // Going on would connect the same model a second time. If nick A is reported with model 1,
    // then 1 again, then 2, the second report ends here and the third replaces the row.
    if (existing && existing->member() == member)
        return; // the same entry reported again
    // A new model of a member whose row is still here (its leave never came): the new model
    // drives a new row.
    m_remote.remove(nick);
    dropRow(existing);

    auto *row = new ChatroomMemberUI(m_table, member, nick, this);
    m_remote.insert(nick, row);
    emit sigGetMemberIcon(nick);
    connect(member, &ChatroomMember::sigUpdateMemberPanelVideoStatus, row,
            &ChatroomMemberUI::slotUpdateMemberPanelVideoStatus);
    connect(member, &ChatroomMember::sigUpdateMemberPanelAudioStatus, row,
            &ChatroomMemberUI::slotUpdateMemberPanelAudioStatus);
    connect(member, &ChatroomMember::sigUpdateMemberPanelDesktopStatus, row,
            &ChatroomMemberUI::slotUpdateMemberPanelDesktopStatus);
    connect(member, &ChatroomMember::sigUpdateMemberPanelControlStatus, row,
            &ChatroomMemberUI::slotUpdateMemberPanelControlStatus);
    // Remote members also report connection changes, for themselves and for their desktop; the
    // local row gets its connection status just once, in addLocalMember.
    connect(member, &ChatroomMember::sigUpdateMemberPanelConnectionStatus, row,
            &ChatroomMemberUI::slotUpdateMemberPanelConnectionStatus);
    connect(member, &ChatroomMember::sigUpdateMemberPanelDesktopConnectionStatus, row,
            &ChatroomMemberUI::slotUpdateMemberPanelDesktopConnectionStatus);
    row->slotUpdateMemberPanelConnectionStatus(QString(), false);
    // Announced after the row is in m_remote and connected, so a receiver can already look it up
    // by nick and misses no later change.
    emit sigChatroomMemberUICreated(row);
    logRows();
}

void MemberListPanel::slotNotifyMemberPanelMemberExited(quintptr, const QString &nick)
{
    // take also removes the entry, so the hash never keeps a pointer to the deleted row. A nick it
    // does not know may still have a table row, which is then removed by id; if there is none, the
    // table stays unchanged.
    if (ChatroomMemberUI *row = m_remote.take(nick)) {
        dropRow(row);
    } else {
        const int index = ChatroomMemberUI::rowOf(m_table, nick);
        if (index >= 0)
            m_table->removeRow(index);
    }
    logRows();
}

void MemberListPanel::slotSetMemberIcon(const QString &userId, const QIcon &icon,
                                        const QString &nickname)
{
    const int row = ChatroomMemberUI::rowOf(m_table, userId);
    // The member may have left before the picture arrived.
    if (row < 0)
        return;
    // setItem takes ownership and deletes the item it replaces, so repeated answers for one member
    // do not pile up.
    m_table->setItem(row, 1, new QTableWidgetItem(icon, QString()));
    m_table->setItem(row, 2, new QTableWidgetItem(nickname));
}

void MemberListPanel::clearContent()
{
    // Until the hash is cleared below it holds deleted pointers, so nothing may look up a row in
    // between. The table is emptied last, after the objects that drive its contents, which also
    // removes rows that had no object.
    for (ChatroomMemberUI *row : qAsConst(m_remote))
        delete row;
    m_remote.clear();
    delete m_local;
    m_local = nullptr;
    m_table->setRowCount(0);
}
