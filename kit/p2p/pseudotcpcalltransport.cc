#include "kit/p2p/pseudotcpcalltransport.h"

#include <memory>

#include "kit/p2p/rtpdescription.h"
#include "kit/p2p/session.h"

namespace cricket {

void PseudoTcpCallTransport::AttachTransport(Session* session) {
  // The thread is not the session's to end.
  std::shared_ptr<rtc::Thread> thread(stream_thread_, [](rtc::Thread*) {});
  session->CreateChannel(CN_AUDIO, thread);
}

}  // namespace cricket
