#ifndef MODEL_ROOMMEMBER_H
#define MODEL_ROOMMEMBER_H

#include <QMetaType>
#include <QString>

// One room member as the room's events carry it across threads: a copy taken on the
// signalling thread while the kit's member object still exists.
struct RoomMember {
    QString roomJid; // room@service/nick
    QString nick;    // the member's user name
    // How calls, tunnels and the RFB access check know it: the member's real full JID when
    // the room shows it, else nick@domain/resource (XmppChatroomHandlerImpl::fullJidOf).
    QString fullJid;

    bool operator==(const RoomMember &other) const
    {
        return roomJid == other.roomJid && nick == other.nick && fullJid == other.fullJid;
    }
};

Q_DECLARE_METATYPE(RoomMember)

#endif
