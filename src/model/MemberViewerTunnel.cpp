/*
 * Opens and closes a peer's desktop tunnel by blocking calls to the signalling thread, which alone
 * touches the call client. openChannel() remembers the peer's name under the mutex, and
 * closeChannel() falls back on that name when it is given none.
 */
#include "kit/base/logging.h"
#include "kit/base/thread.h"
#include "rfb/common/AnsiStringStorage.h"
#include "vncjingle/callclient.h"
#include "vncjingle/vncjinglesocket.h"

#include "model/MemberViewerTunnel.h"

#include "model/RoomKit.h"

MemberViewerTunnel::MemberViewerTunnel(RoomKit *kit, rtc::Thread *signalling)
    : m_kit(kit), m_signalling(signalling)
{
}

Channel *MemberViewerTunnel::openChannel(const StringStorage *peer)
{
    if (!peer)
        return nullptr;
    const std::string jid = AnsiStringStorage(peer).getString();
    {
        // The lock covers only the copy and is released before the blocking Invoke, so nobody
        // waits for the mutex during signalling work. The name is kept even when the connection
        // then fails.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_peer = jid;
    }
    // Invoke returns only after the lambda has run, so capturing the local jid by reference is
    // valid.
    VncJingleSocket *socket = m_signalling->Invoke<VncJingleSocket *>([this, &jid] {
        return m_kit->callClient ? m_kit->callClient->ConnectVncTunnel(jid) : nullptr;
    });
    if (!socket)
        LOG(LS_WARNING) << "No desktop tunnel to " << jid;
    return socket;
}

void MemberViewerTunnel::closeChannel(const StringStorage *peer)
{
    std::string jid;
    if (peer) {
        jid = AnsiStringStorage(peer).getString();
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        jid = m_peer;
    }
    // An empty name would end every tunnel, the accepted ones included.
    if (jid.empty())
        return;
    m_signalling->Invoke<void>([this, &jid] {
        if (m_kit->callClient)
            m_kit->callClient->DisconnectVncTunnel(jid);
    });
}
