#ifndef CONTROLLER_OPENROOM_H
#define CONTROLLER_OPENROOM_H

#include "kit/p2p/portallocator.h"

#include <QString>

#include <functional>
#include <memory>

namespace buzz {
class XmppClient;
}
namespace rtc {
class Thread;
}

// What the session controller needs of the one open meeting room. The room model implements
// it; JingleGlue creates the room through a RoomFactory, owns it and deletes it when the user
// leaves, on a breakdown the main window handles, and at shutdown.
//
// Threads: the room lives on the GUI thread and every method below is called there. The XMPP
// client and the signalling thread handed to the factory belong to the signalling thread: the
// room reaches them only by sending functors there and waiting. The controller never calls
// the room from the signalling thread; what must happen there when the session closes is the
// room's session-close handler (see sessionCloseHandler()).
class OpenRoom
{
public:
    virtual ~OpenRoom() = default;

    // The room's relay credentials, given once before enterRoom().
    virtual void setTurnCredentials(const std::string &user, const std::string &password) = 0;

    // Joins the room; called once, right after the credentials.
    virtual void enterRoom(const QString &roomId) = 0;

    // What must run on the signalling thread when the XMPP session under the room closes (a
    // forced offline, a lost stream, or a new login that replaces it), before its client is
    // deleted: typically unregistering the room's chat module from the client's engine. It
    // may touch only objects that live on the signalling thread, never the room itself. Asked
    // for once, right after the room is built; may be empty. The controller runs it at most
    // once, and drops it on the signalling thread before it deletes the room, so it never
    // runs after the room has gone.
    virtual std::function<void()> sessionCloseHandler() = 0;

    // The XMPP session under the room has closed; the room's client is gone or going. Called
    // at most once per room, on the GUI thread, after the session-close handler has run.
    virtual void engineClosed() = 0;
};

// Builds the room: the main window that asked for it (handed on untouched), the room id, the
// session's XMPP client, the signalling thread and the relay information of the session, which
// the room keeps for its media. Called on the GUI thread. The client may be used on the
// signalling thread only, and only until the room's session-close handler runs.
using RoomFactory = std::function<std::unique_ptr<OpenRoom>(
    void *mainWindow, const QString &roomId, buzz::XmppClient *client, rtc::Thread *signalling,
    const cricket::RelayInfo &relayInfo)>;

#endif
