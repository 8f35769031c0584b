#ifndef CONTROLLER_OPENROOM_H
#define CONTROLLER_OPENROOM_H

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
// room reaches them only by sending functors there and waiting. The room must not keep the
// XMPP client past engineClosed() or past its own destruction; the controller deletes the
// room before it deletes the client.
class OpenRoom
{
public:
    virtual ~OpenRoom() = default;

    // The room's relay credentials, given once before enterRoom().
    virtual void setTurnCredentials(const std::string &user, const std::string &password) = 0;

    // Joins the room; called once, right after the credentials.
    virtual void enterRoom(const QString &roomId) = 0;

    // The XMPP session under the room has closed (a forced offline, a lost stream, or a new
    // login that replaces it): the room detaches its kit objects from the closed client, on
    // the signalling thread. Called at most once per room, queued from the signalling thread
    // or directly before the client is deleted.
    virtual void engineClosed() = 0;
};

// Builds the room: the main window that asked for it (handed on untouched), the room id, the
// session's XMPP client and the signalling thread. Called on the GUI thread.
using RoomFactory = std::function<std::unique_ptr<OpenRoom>(
    void *mainWindow, const QString &roomId, buzz::XmppClient *client, rtc::Thread *signalling)>;

#endif
