#ifndef MODEL_ROOMKIT_H
#define MODEL_ROOMKIT_H

#include <memory>

class CallClient;
class RoomCalls;
class TarnPubSubClient;
namespace buzz {
class XmppChatroomModule;
}

// The room's objects on the signalling thread: made, used and deleted only there (the GUI
// thread reaches them by a synchronous call). When the XMPP session under the room closes,
// they go at once, before the session's client does; from then on they are null, and every
// user checks for that.
struct RoomKit {
    RoomKit();
    ~RoomKit();
    // Deletes everything that uses the XMPP client: the calls, the call client, the
    // media-state client; unregisters and deletes the room module.
    void close();

    std::unique_ptr<buzz::XmppChatroomModule> module;
    std::unique_ptr<CallClient> callClient;
    std::unique_ptr<RoomCalls> calls;
    std::unique_ptr<TarnPubSubClient> pubsub;
};

#endif
