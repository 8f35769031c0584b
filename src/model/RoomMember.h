#ifndef MODEL_ROOMMEMBER_H
#define MODEL_ROOMMEMBER_H

#include <QMetaType>
#include <QString>

// One room member as the room's events carry it across threads: a copy taken on the
// signalling thread while the kit's member object still exists.
struct RoomMember {
    QString roomJid; // room@service/nick
    QString nick;    // the member's user name
    QString fullJid; // nick@domain/resource: how calls, tunnels and the RFB access check know it

    bool operator==(const RoomMember &other) const
    {
        return roomJid == other.roomJid && nick == other.nick && fullJid == other.fullJid;
    }
};

Q_DECLARE_METATYPE(RoomMember)

#endif
