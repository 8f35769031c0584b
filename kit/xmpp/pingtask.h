#ifndef KIT_XMPP_PINGTASK_H_
#define KIT_XMPP_PINGTASK_H_

#include <stdint.h>

#include "kit/base/messagehandler.h"
#include "kit/base/messagequeue.h"
#include "kit/base/sigslot.h"
#include "kit/xmpp/xmpptask.h"

namespace buzz {

// The keep-alive: sends an XEP-0199 ping to the server every |ping_period|
// milliseconds and waits |ping_timeout| milliseconds for its answer (a result
// or an error both count). The first missed answer fires SignalPingTimeout
// once and ends the task; the owner starts a new one when it wants to go on.
// Pings from the server or a peer are answered while the task runs.
//
// Runs on the client's thread. Wake-ups are posted to |message_queue| (the
// signalling thread's queue); with a null queue the owner wakes the task.
// Time is rtc::TimeMillis(), so tests drive it with a fake clock.
class PingTask : public XmppTask, public rtc::MessageHandler {
 public:
  PingTask(XmppTaskParentInterface* parent, rtc::MessageQueue* message_queue,
           uint32_t ping_period_millis, uint32_t ping_timeout_millis);
  ~PingTask() override;

  bool HandleStanza(const XmlElement* stanza) override;
  void OnMessage(rtc::Message* msg) override;

  sigslot::signal0<> SignalPingTimeout;
  sigslot::signal0<> SignalPingResponse;

 protected:
  int ProcessStart() override;

 private:
  rtc::MessageQueue* message_queue_;
  uint32_t ping_period_millis_;
  uint32_t ping_timeout_millis_;
  int64_t next_ping_time_ = 0;
  int64_t ping_response_deadline_ = 0;  // 0: no ping outstanding
};

}  // namespace buzz

#endif  // KIT_XMPP_PINGTASK_H_
