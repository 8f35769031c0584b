#ifndef KIT_P2P_PSEUDOTCPCALLTRANSPORT_H_
#define KIT_P2P_PSEUDOTCPCALLTRANSPORT_H_

#include "kit/base/thread.h"
#include "kit/p2p/calltransport.h"

namespace cricket {

// The session's own channel on its "audio" content, run on a given thread:
// candidates go out with the initiate and the accept, and the channel's
// writability becomes the session's connection reports.
class PseudoTcpCallTransport : public CallTransport {
 public:
  // |stream_thread| outlives every session given here.
  explicit PseudoTcpCallTransport(rtc::Thread* stream_thread) : stream_thread_(stream_thread) {}
  void AttachTransport(Session* session) override;

 private:
  rtc::Thread* stream_thread_;
};

}  // namespace cricket

#endif  // KIT_P2P_PSEUDOTCPCALLTRANSPORT_H_
