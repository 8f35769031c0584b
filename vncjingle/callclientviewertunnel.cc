/*
 * Runs the call client's tunnel calls on the signalling thread and blocks until they return.
 * Opening records the peer's name, and closing without a name falls back on that record.
 */
#include "vncjingle/callclientviewertunnel.h"

#include "kit/base/logging.h"
#include "rfb/common/AnsiStringStorage.h"

namespace {

// Peer names are UTF-8 JIDs on the kit's side.
std::string Utf8(const StringStorage* text) {
  AnsiStringStorage utf8(text);
  return utf8.getString();
}

}  // namespace

CallClientViewerTunnel::CallClientViewerTunnel(CallClient* call, rtc::Thread* signaling_thread)
    : call_(call), signaling_thread_(signaling_thread) {}

Channel* CallClientViewerTunnel::openChannel(const StringStorage* peer) {
  if (!peer)
    return nullptr;
  const std::string jid = Utf8(peer);
  {
    // The name is recorded before the attempt and stays when no tunnel results. The lock ends
    // before the blocking Invoke, so nothing waits for the signalling thread while holding it.
    std::lock_guard<std::mutex> lock(mutex_);
    peer_ = jid;
  }
  VncJingleSocket* socket = signaling_thread_->Invoke<VncJingleSocket*>(
      [this, &jid] { return call_->ConnectVncTunnel(jid); });
  if (!socket)
    LOG(LS_WARNING) << "No desktop tunnel to " << jid;
  return socket;
}

void CallClientViewerTunnel::closeChannel(const StringStorage* peer) {
  std::string jid;
  if (peer) {
    jid = Utf8(peer);
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    jid = peer_;
  }
  // An empty name would end every tunnel, the accepted ones included.
  if (jid.empty())
    return;
  // Capturing jid by reference works because Invoke returns only after the lambda has run.
  signaling_thread_->Invoke<void>([this, &jid] { call_->DisconnectVncTunnel(jid); });
}
