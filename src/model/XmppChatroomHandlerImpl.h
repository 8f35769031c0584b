#ifndef MODEL_XMPPCHATROOMHANDLERIMPL_H
#define MODEL_XMPPCHATROOMHANDLERIMPL_H

// Kit headers first: Qt's keyword macros would break them.
#include "kit/xmpp/chatroommodule.h"

#include "model/RoomMember.h"

#include <QObject>
#include <QString>

#include <map>
#include <string>

class CallClient;
class GuiHandOver;
class MemberAccessList;

// Turns the room module's callbacks into Qt signals. Called on the signalling thread, it hands
// copies to the GUI thread (GuiHandOver), where the signals fire: the room module only as an
// identity (compare it, never follow it), members as RoomMember.
//
// Before a member's entry or exit leaves this handler, the member's full JID is added to or
// removed from the call client's member table and the RFB access list, on the signalling
// thread: a call or tunnel that arrives before the GUI thread has made the member's model is
// then already accepted.
//
// When the room ends the stay without being asked (kicked, banned, shut down), every member
// still known gets its exit event, then the room's exited status.
class XmppChatroomHandlerImpl : public QObject, public buzz::XmppChatroomHandler
{
    Q_OBJECT

public:
    enum EnteredStatus {
        Entered,
        NicknameConflict,
        PasswordRequired,
        NotAMember,
        Banned,
        RoomFull,
        RoomLocked,
        EntryRefused
    };
    Q_ENUM(EnteredStatus)
    enum ExitedStatus {
        ExitRequested,
        ExitBanned,
        ExitKicked,
        ExitNotAMember,
        ExitShutdown,
        ExitUnspecified
    };
    Q_ENUM(ExitedStatus)

    // The room's identity in the signals.
    static quintptr roomId(const buzz::XmppChatroomModule *room)
    {
        return reinterpret_cast<quintptr>(room);
    }

    // |callClient| and |access| may be null (nothing to keep in step). |serverDomain| and
    // |resource| make the full JID of a member whose real one the room does not show.
    XmppChatroomHandlerImpl(GuiHandOver *handOver, CallClient *callClient,
                            MemberAccessList *access, const std::string &serverDomain,
                            const std::string &resource, QObject *parent = nullptr);

    // A member's full JID: the real one that the room shows in the member's presence (a
    // semi-anonymous room shows it to moderators only), when it is a full JID of the account
    // that the nick names (nick@serverDomain); else the assumed one.
    std::string fullJidOf(const buzz::XmppChatroomMember *member) const;
    // nick + "@" + serverDomain + "/" + resource: the member's account on the members' usual
    // resource.
    std::string assumedJidOf(const std::string &nick) const;

    // buzz::XmppChatroomHandler (signalling thread)
    void ChatroomEnteredStatus(buzz::XmppChatroomModule *room, const buzz::XmlElement *presence,
                               buzz::XmppChatroomEnteredStatus status) override;
    void ChatroomExitedStatus(buzz::XmppChatroomModule *room,
                              buzz::XmppChatroomExitedStatus status) override;
    void MemberEntered(buzz::XmppChatroomModule *room,
                       const buzz::XmppChatroomMember *member) override;
    void MemberExited(buzz::XmppChatroomModule *room,
                      const buzz::XmppChatroomMember *member) override;
    void MemberChanged(buzz::XmppChatroomModule *room,
                       const buzz::XmppChatroomMember *member) override;
    void MessageReceived(buzz::XmppChatroomModule *room, const std::string &sender,
                         const std::string &type, const std::string &body) override;

signals:
    void sigChatroomEnteredStatus(quintptr room, XmppChatroomHandlerImpl::EnteredStatus status);
    void sigChatroomExitedStatus(quintptr room, XmppChatroomHandlerImpl::ExitedStatus status);
    void sigMemberEntered(quintptr room, const RoomMember &member);
    void sigMemberExited(quintptr room, const RoomMember &member);
    void sigMemberChanged(quintptr room, const RoomMember &member);
    void sigMessageReceived(quintptr room, const QString &sender, const QString &type,
                            const QString &msg);

private:
    RoomMember copyOf(const buzz::XmppChatroomMember *member) const;
    void forget(const RoomMember &member);

    GuiHandOver *const m_handOver;
    CallClient *const m_callClient;
    MemberAccessList *const m_access;
    const std::string m_serverDomain;
    const std::string m_resource;
    // Signalling thread: the members added to the tables, by room JID.
    std::map<std::string, RoomMember> m_known;
};

#endif
