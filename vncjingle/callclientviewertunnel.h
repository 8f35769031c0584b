#ifndef VNCJINGLE_CALLCLIENTVIEWERTUNNEL_H_
#define VNCJINGLE_CALLCLIENTVIEWERTUNNEL_H_

#include <mutex>
#include <string>

#include "kit/base/thread.h"
#include "rfb/viewer/ViewerTunnel.h"
#include "vncjingle/callclient.h"
#include "vncjingle/vncjinglesocket.h"

// The viewer's road to a peer's desktop in the program: a desktop tunnel of
// the call client. Opening and closing run on the signalling thread, which
// owns the call client; the caller (the thread that starts or stops the
// viewer) waits for them, never the other way round. One per viewer: it
// remembers the peer it opened, so that closing ends that peer's outgoing
// tunnel only, never a tunnel that the peer opened to this desktop.
class CallClientViewerTunnel : public ViewerTunnel {
 public:
  CallClientViewerTunnel(CallClient* call, rtc::Thread* signaling_thread);

  // |peer| is the member's full JID.
  Channel* openChannel(const StringStorage* peer) override;
  void closeChannel(const StringStorage* peer) override;

 private:
  CallClient* call_;
  rtc::Thread* signaling_thread_;
  std::mutex mutex_;
  std::string peer_;  // the last peer opened
};

#endif  // VNCJINGLE_CALLCLIENTVIEWERTUNNEL_H_
