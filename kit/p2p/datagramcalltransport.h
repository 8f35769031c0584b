#ifndef KIT_P2P_DATAGRAMCALLTRANSPORT_H_
#define KIT_P2P_DATAGRAMCALLTRANSPORT_H_

#include "kit/base/thread.h"
#include "kit/p2p/calltransport.h"

namespace cricket {

// A datagram channel for each of a call session's contents ("audio" and
// "video"), run on the media worker thread: their candidates go out with
// the initiate and the accept, and the audio channel's RTP component gives
// the session's connection text.
//
// Gathering starts at once: the offer waits for the candidates, and the
// media engine attaches its receivers only when the session is in progress.
// Until then each component has a holding receiver that drops what comes,
// so that the agent reads its sockets and answers the peer's checks (an
// agent without a receiver reads nothing). The engine's receivers take the
// components over.
class DatagramCallTransport : public CallTransport {
 public:
  // |network_thread| outlives every session given here.
  explicit DatagramCallTransport(rtc::Thread* network_thread)
      : network_thread_(network_thread) {}
  void AttachTransport(Session* session) override;

 private:
  rtc::Thread* network_thread_;
};

}  // namespace cricket

#endif  // KIT_P2P_DATAGRAMCALLTRANSPORT_H_
