#ifndef KIT_P2P_TUNNELSESSION_H_
#define KIT_P2P_TUNNELSESSION_H_

#include <memory>

#include "kit/base/sigslot.h"
#include "kit/base/thread.h"
#include "kit/p2p/session.h"
#include "kit/p2p/streaminterface.h"

namespace cricket {

class TunnelSessionClientBase;

// One tunnel: a Jingle session whose content "tunnel" carries a pseudo-TCP
// stream on the stream thread. On signalling-thread events: a received
// initiate goes to the client; any terminate or reject, a closed stream, a
// transport that timed out or found no way to the peer end the session (the
// stream then reports its close to its reader) and have it destroyed.
class TunnelSession : public sigslot::has_slots<> {
 public:
  // |gathered|: see Session::CreateChannel.
  TunnelSession(TunnelSessionClientBase* client, Session* session,
                std::shared_ptr<rtc::Thread> stream_thread, bool outgoing,
                std::unique_ptr<PseudoTcpChannel> gathered = nullptr);
  ~TunnelSession() override;

  Session* session() const { return session_; }
  bool outgoing() const { return outgoing_; }
  // The tunnel's stream (its events fire on the stream thread), or null once
  // the session is released.
  rtc::StreamInterface* GetStream();
  // Detaches from the session and returns it.
  Session* ReleaseSession();

 private:
  void OnSessionState(Session* session, Session::State state);
  void OnSessionBreak(Session* session, bool connected);
  void OnChannelClosed(Session* session);

  TunnelSessionClientBase* client_;
  Session* session_;
  bool outgoing_;
};

}  // namespace cricket

#endif  // KIT_P2P_TUNNELSESSION_H_
