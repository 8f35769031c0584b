#ifndef MEMBERLISTPANEL_H
#define MEMBERLISTPANEL_H

#include <QHash>
#include <QIcon>
#include <QString>
#include <QWidget>

class ChatroomMe;
class ChatroomMember;
class ChatroomMemberUI;
class QLabel;
class QTableWidget;

// The member table of the room window: one row per person in the room, the local user
// first, each with a picture, a nickname and five status icons that the member models drive
// through the row's ChatroomMemberUI. Pictures and nicknames come from the home page.
//
// A member has at most one row: a repeated entry of the same member changes nothing, and a
// new model for a nick that still has a row replaces that row.
class MemberListPanel : public QWidget
{
    Q_OBJECT

public:
    explicit MemberListPanel(QWidget *parent = nullptr);
    ~MemberListPanel() override;

    QTableWidget *table() const { return m_table; }
    // The row objects, for the room window's owner and tests.
    ChatroomMemberUI *localRow() const { return m_local; }
    ChatroomMemberUI *remoteRow(const QString &nick) const { return m_remote.value(nick); }
    // The ids of the rows, top to bottom.
    QStringList rowIds() const;

    // The local member exists: its row goes on top.
    void addLocalMember(ChatroomMe *me);
    // Deletes every row.
    void clearContent();

signals:
    void sigGetMemberIcon(const QString &userId);
    void sigChatroomMemberUICreated(ChatroomMemberUI *row);

public slots:
    void slotNotifyMemberPanelMemberEntered(ChatroomMember *member);
    void slotNotifyMemberPanelMemberExited(quintptr room, const QString &nick);
    void slotSetMemberIcon(const QString &userId, const QIcon &icon, const QString &nickname);

private:
    // Deletes |row| and the table row of its id.
    void dropRow(ChatroomMemberUI *row);
    void logRows();

    QLabel *m_title;
    QTableWidget *m_table;
    ChatroomMemberUI *m_local = nullptr;
    QHash<QString, ChatroomMemberUI *> m_remote; // by nick
};

#endif
