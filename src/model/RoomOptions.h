#ifndef MODEL_ROOMOPTIONS_H
#define MODEL_ROOMOPTIONS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CallClient;
class DesktopFactory;
class DesktopViewFactory;
class RoomCalls;
class TimerFactory;
namespace rtc {
class Thread;
}

// How a room is made: the settings it reads and the parts that the program and the tests
// choose differently.
struct RoomOptions {
    std::string serverDomain;   // Server/Server_domain: the users' domain, "pubsub." + it
    std::string chatroomDomain; // Server/Chatroom_domain
    std::string resourceName;   // Client/Resource_Name: the members' resource
    uint32_t portAllocatorFlags = 0; // Client/Transfer
    // Host candidates only on these addresses (tests); empty: the allocator's choice.
    std::vector<std::string> localAddresses;
    // The calls over the room's call client, made on the signalling thread before the call
    // client starts its media (it may be given its media engine then); empty: NoMediaCalls.
    using MakeCalls =
        std::function<std::unique_ptr<RoomCalls>(rtc::Thread *signalling, CallClient *client)>;
    MakeCalls makeCalls;
    // Not owned; null: Qt timers.
    TimerFactory *timers = nullptr;
    // Not owned; null: no views of shared desktops.
    DesktopViewFactory *views = nullptr;
    // Not owned; null: the local desktop cannot be shared.
    DesktopFactory *desktopFactory = nullptr;
    // Pointer moves over the video windows (see RoomCalls::setMouseCallback); null: none.
    void (*videoMouseCallback)(int x, int y) = nullptr;
    // How long leaving waits for the retraction of the own media states.
    int retractWaitMs = 3000;
};

#endif
