#ifndef CHATROOMMEMBERUI_H
#define CHATROOMMEMBERUI_H

#include "model/ChatroomMember.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;
class QTableWidget;
class QTimer;

// One row of the member list: a picture, a nickname and five status icons (video, audio,
// desktop sharing, desktop control, media connection), which the member models set through
// the slots below. The table owns the row's cells; this object only drives them, and changes
// nothing once they are gone. A remote row blinks its connection icon while the call to the
// member is being (re)established, and its desktop icon while the desktop tunnel is.
class ChatroomMemberUI : public QObject
{
    Q_OBJECT

public:
    enum Status { Video, Audio, DesktopShare, Control, Connection, StatusCount };
    static constexpr int BlinkMs = 1000;
    static const char *const ImageFolder;

    // Adds the row of |member| at the bottom, or with no member (the local user) the row of
    // |userId| at the top, unless the table shows a row of that id already: then this object
    // has no row.
    ChatroomMemberUI(QTableWidget *table, ChatroomMember *member, const QString &userId,
                     QObject *parent = nullptr);
    ~ChatroomMemberUI() override;

    // The row of |userId| in |table| (its hidden id column), or -1.
    static int rowOf(const QTableWidget *table, const QString &userId);

    QString userId() const { return m_userId; }
    bool hasRow() const { return m_hasRow; }
    ChatroomMember *member() const { return m_member; }
    QLabel *label(Status which) const { return m_labels[which]; }
    // The image a status label shows (its resource path), or empty without a row.
    QString image(Status which) const;
    QTimer *reconnectingTimer() const { return m_reconnectingTimer; }
    QTimer *desktopReconnectingTimer() const { return m_desktopReconnectingTimer; }

public slots:
    void slotUpdateMemberPanelVideoStatus(bool on);
    void slotUpdateMemberPanelAudioStatus(bool on);
    void slotUpdateMemberPanelDesktopStatus(bool on);
    void slotUpdateMemberPanelControlStatus(bool on);
    void slotUpdateMemberPanelConnectionStatus(const QString &type, bool connected);
    void slotUpdateMemberPanelDesktopConnectionStatus(bool connected);
    void slotHangupCall(bool);
    void slotReconnectingTimeout();
    void slotDesktopReconnectingTimeout();

private:
    void setImage(Status which, const QString &relativePath);
    // The state a row shows, in the log.
    void logState(Status which, bool on) const;

    const QString m_userId;
    const QPointer<ChatroomMember> m_member;
    bool m_hasRow = false;
    QPointer<QLabel> m_labels[StatusCount];
    QTimer *m_reconnectingTimer;
    QTimer *m_desktopReconnectingTimer;
    bool m_connected = false;
    bool m_desktopConnected = false;
};

#endif
