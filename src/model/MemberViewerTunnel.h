#ifndef MODEL_MEMBERVIEWERTUNNEL_H
#define MODEL_MEMBERVIEWERTUNNEL_H

#include "rfb/viewer/ViewerTunnel.h"

#include <mutex>
#include <string>

struct RoomKit;
namespace rtc {
class Thread;
}

// A member model's road to the member's shared desktop: a desktop tunnel of the room's call
// client, opened and closed on the signalling thread while the caller waits. The call client
// is looked up there each time, so that a viewer that outlives the session (whose call client
// has gone) gets no tunnel instead of a dangling one. Closing ends only the tunnel that this
// viewer opened, never one that the peer opened to the local desktop.
class MemberViewerTunnel : public ViewerTunnel
{
public:
    MemberViewerTunnel(RoomKit *kit, rtc::Thread *signalling);

    // |peer| is the member's full JID.
    Channel *openChannel(const StringStorage *peer) override;
    void closeChannel(const StringStorage *peer) override;

private:
    RoomKit *const m_kit;
    rtc::Thread *const m_signalling;
    std::mutex m_mutex;
    std::string m_peer; // the last peer opened; guarded by m_mutex
};

#endif
