/*
 * Translates what the chat room module reports on the signalling thread into closures that emit Qt
 * signals once GuiHandOver runs them. Each callback first turns its arguments into values (a room
 * number, a status of this class, a RoomMember, QStrings), so no closure holds a kit pointer.
 * MemberEntered, MemberExited and ChatroomExitedStatus also keep three records in step before they
 * post: the call client's members, the access list and m_known. m_known has no lock, so it must be
 * touched on the signalling thread alone.
 */
#include "kit/base/logging.h"
#include "vncjingle/callclient.h"

#include "model/XmppChatroomHandlerImpl.h"

#include "platform/GuiHandOver.h"
#include "model/MemberAccessList.h"

namespace {

XmppChatroomHandlerImpl::EnteredStatus enteredStatus(buzz::XmppChatroomEnteredStatus status)
{
    switch (status) {
    case buzz::XMPP_CHATROOM_ENTERED_SUCCESS:
        return XmppChatroomHandlerImpl::Entered;
    case buzz::XMPP_CHATROOM_ENTERED_FAILURE_NICKNAME_CONFLICT:
        return XmppChatroomHandlerImpl::NicknameConflict;
    case buzz::XMPP_CHATROOM_ENTERED_FAILURE_PASSWORD_REQUIRED:
        return XmppChatroomHandlerImpl::PasswordRequired;
    case buzz::XMPP_CHATROOM_ENTERED_FAILURE_NOT_A_MEMBER:
        return XmppChatroomHandlerImpl::NotAMember;
    case buzz::XMPP_CHATROOM_ENTERED_FAILURE_MEMBER_BANNED:
        return XmppChatroomHandlerImpl::Banned;
    case buzz::XMPP_CHATROOM_ENTERED_FAILURE_MAX_USERS:
        return XmppChatroomHandlerImpl::RoomFull;
    case buzz::XMPP_CHATROOM_ENTERED_FAILURE_ROOM_LOCKED:
        return XmppChatroomHandlerImpl::RoomLocked;
    // Kit codes without a case of their own end here, so the GUI hears a definite refusal and not
    // an unmapped number.
    default:
        return XmppChatroomHandlerImpl::EntryRefused;
    }
}

XmppChatroomHandlerImpl::ExitedStatus exitedStatus(buzz::XmppChatroomExitedStatus status)
{
    switch (status) {
    case buzz::XMPP_CHATROOM_EXITED_REQUESTED:
        return XmppChatroomHandlerImpl::ExitRequested;
    case buzz::XMPP_CHATROOM_EXITED_BANNED:
        return XmppChatroomHandlerImpl::ExitBanned;
    case buzz::XMPP_CHATROOM_EXITED_KICKED:
        return XmppChatroomHandlerImpl::ExitKicked;
    case buzz::XMPP_CHATROOM_EXITED_NOT_A_MEMBER:
        return XmppChatroomHandlerImpl::ExitNotAMember;
    case buzz::XMPP_CHATROOM_EXITED_SYSTEM_SHUTDOWN:
        return XmppChatroomHandlerImpl::ExitShutdown;
    // Any other reason still reaches the GUI as an exit.
    default:
        return XmppChatroomHandlerImpl::ExitUnspecified;
    }
}

} // namespace

XmppChatroomHandlerImpl::XmppChatroomHandlerImpl(GuiHandOver *handOver, CallClient *callClient,
                                                 MemberAccessList *access,
                                                 const std::string &serverDomain,
                                                 const std::string &resource, QObject *parent)
    : QObject(parent),
      m_handOver(handOver),
      m_callClient(callClient),
      m_access(access),
      m_serverDomain(serverDomain),
      m_resource(resource)
{
    qRegisterMetaType<RoomMember>();
    // moc records the parameter type as the text quintptr, which is only an alias of an integer
    // type; without this name, queued connections could not carry the room number.
    qRegisterMetaType<quintptr>("quintptr");
    qRegisterMetaType<XmppChatroomHandlerImpl::EnteredStatus>();
    qRegisterMetaType<XmppChatroomHandlerImpl::ExitedStatus>();
}

std::string XmppChatroomHandlerImpl::assumedJidOf(const std::string &nick) const
{
    return nick + "@" + m_serverDomain + "/" + m_resource;
}

std::string XmppChatroomHandlerImpl::fullJidOf(const buzz::XmppChatroomMember *member) const
{
    // The module takes the real JID only from presences whose sender is this room.
    const buzz::Jid &real = member->full_jid();
    if (real.IsFull() && real.BareEquals(buzz::Jid(member->name(), m_serverDomain, "")))
        return real.Str();
    return assumedJidOf(member->name());
}

RoomMember XmppChatroomHandlerImpl::copyOf(const buzz::XmppChatroomMember *member) const
{
    RoomMember copy;
    copy.roomJid = QString::fromStdString(member->member_jid().Str());
    copy.nick = QString::fromStdString(member->name());
    copy.fullJid = QString::fromStdString(fullJidOf(member));
    return copy;
}

// Undoes the records made by MemberEntered. The erase goes by room JID and does nothing when the
// member is not in m_known.
void XmppChatroomHandlerImpl::forget(const RoomMember &member)
{
    if (m_callClient)
        m_callClient->RemoveMember(member.fullJid.toStdString());
    if (m_access)
        m_access->remove(member.fullJid);
    m_known.erase(member.roomJid.toStdString());
}

void XmppChatroomHandlerImpl::ChatroomEnteredStatus(buzz::XmppChatroomModule *room,
                                                    const buzz::XmlElement *,
                                                    buzz::XmppChatroomEnteredStatus status)
{
    const quintptr id = roomId(room);
    const EnteredStatus entered = enteredStatus(status);
    m_handOver->post([this, id, entered] { emit sigChatroomEnteredStatus(id, entered); });
}

void XmppChatroomHandlerImpl::ChatroomExitedStatus(buzz::XmppChatroomModule *room,
                                                   buzz::XmppChatroomExitedStatus status)
{
    // The module has dropped its members without telling: they are gone for this side too.
    const quintptr id = roomId(room);
    // Loops over a snapshot because forget erases from m_known, and erasing the current element
    // would invalidate the loop's iterator. With two members known, two exits are posted and
    // m_known ends up empty.
    const std::map<std::string, RoomMember> left = m_known;
    for (const auto &entry : left) {
        // Uses the full JID stored on entry, so what is removed is what was added.
        forget(entry.second);
        const RoomMember copy = entry.second;
        m_handOver->post([this, id, copy] { emit sigMemberExited(id, copy); });
    }
    // A requested exit has gone through the same loop; only this warning is left out.
    if (status != buzz::XMPP_CHATROOM_EXITED_REQUESTED)
        LOG(LS_WARNING) << "Left room " << room->chatroom_jid().Str() << " unasked, status "
                        << status;
    const ExitedStatus exited = exitedStatus(status);
    m_handOver->post([this, id, exited] { emit sigChatroomExitedStatus(id, exited); });
}

void XmppChatroomHandlerImpl::MemberEntered(buzz::XmppChatroomModule *room,
                                            const buzz::XmppChatroomMember *member)
{
    const RoomMember copy = copyOf(member);
    // Logs when the room showed a JID that fullJidOf did not take, because its resource was
    // missing or its account differs from the nick's. With no valid JID shown there is nothing to
    // compare, and the assumed one is used quietly.
    if (member->full_jid().IsValid() && member->full_jid().Str() != copy.fullJid.toStdString())
        LOG(LS_WARNING) << "Room " << room->chatroom_jid().Str() << " shows "
                        << member->full_jid().Str() << " as " << member->name()
                        << ", taken as " << copy.fullJid.toStdString();
    if (m_callClient)
        m_callClient->AddMember(copy.fullJid.toStdString(), nullptr);
    if (m_access)
        m_access->add(copy.fullJid);
    // A second entry under the same room JID replaces the first instead of adding a duplicate.
    m_known[copy.roomJid.toStdString()] = copy;
    const quintptr id = roomId(room);
    m_handOver->post([this, id, copy] { emit sigMemberEntered(id, copy); });
}

void XmppChatroomHandlerImpl::MemberExited(buzz::XmppChatroomModule *room,
                                           const buzz::XmppChatroomMember *member)
{
    const RoomMember copy = copyOf(member);
    forget(copy);
    const quintptr id = roomId(room);
    m_handOver->post([this, id, copy] { emit sigMemberExited(id, copy); });
}

void XmppChatroomHandlerImpl::MemberChanged(buzz::XmppChatroomModule *room,
                                            const buzz::XmppChatroomMember *member)
{
    const quintptr id = roomId(room);
    const RoomMember copy = copyOf(member);
    m_handOver->post([this, id, copy] { emit sigMemberChanged(id, copy); });
}

void XmppChatroomHandlerImpl::MessageReceived(buzz::XmppChatroomModule *room,
                                              const std::string &sender,
                                              const std::string &type, const std::string &body)
{
    const quintptr id = roomId(room);
    // Converted here and captured by value, because the references passed in need only last for
    // this call.
    const QString from = QString::fromStdString(sender);
    const QString kind = QString::fromStdString(type);
    const QString text = QString::fromStdString(body);
    m_handOver->post([this, id, from, kind, text] { emit sigMessageReceived(id, from, kind, text); });
}

// The generated code goes here, after the kit headers, not among the other generated sources.
#include "moc_XmppChatroomHandlerImpl.cpp"
