/*
 * Tears the room's objects down in a fixed order, users of a thing before the thing itself.
 */
#include "kit/xmpp/chatroommodule.h"
#include "vncjingle/callclient.h"
#include "vncjingle/tarnpubsubclient.h"

#include "model/RoomKit.h"

#include "model/RoomCalls.h"

RoomKit::RoomKit() = default;

RoomKit::~RoomKit()
{
    // After an explicit close() every pointer is already null, so this second run does nothing.
    close();
}

void RoomKit::close()
{
    pubsub.reset();
    if (calls)
        calls->destroyRenderers();
    calls.reset();
    callClient.reset();
    if (module) {
        // The handler is detached and the engine unregistered while the module still exists; its
        // deletion comes last.
        module->set_chatroom_handler(nullptr);
        module->UnregisterEngine();
    }
    module.reset();
}
