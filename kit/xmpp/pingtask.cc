/*
 * Keeps a connection under watch by running the same start step again on each wake: the step takes
 * in queued answers, checks the deadline, sends a ping when one is due and blocks again.
 * HandleStanza answers incoming pings at once and queues the replies to its own, while OnMessage
 * turns each delayed message into a wake-up. One deadline field is enough because the period may
 * not be shorter than the timeout.
 */
#include "kit/xmpp/pingtask.h"

#include "kit/base/logging.h"
#include "kit/base/timeutils.h"
#include "kit/xmpp/constants.h"

namespace buzz {

PingTask::PingTask(XmppTaskParentInterface* parent,
                   rtc::MessageQueue* message_queue,
                   uint32_t ping_period_millis, uint32_t ping_timeout_millis)
    : XmppTask(parent, XmppEngine::HL_SINGLE),
      message_queue_(message_queue),
      ping_period_millis_(ping_period_millis),
      ping_timeout_millis_(ping_timeout_millis) {}

PingTask::~PingTask() { ClearPendingMessages(); }

bool PingTask::HandleStanza(const XmlElement* stanza) {
  if (MatchRequestIq(stanza, STR_GET, QN_PING)) {
    std::unique_ptr<XmlElement> result = MakeIqResult(stanza);
    SendStanza(result.get());
    return true;
  }
  if (MatchResponseIq(stanza, Jid(), task_id())) {
    QueueStanza(stanza);
    return true;
  }
  return false;
}

void PingTask::OnMessage(rtc::Message* msg) {
  delete msg->pdata;
  msg->pdata = nullptr;
  Wake();
}

int PingTask::ProcessStart() {
  if (ping_period_millis_ < ping_timeout_millis_) {
    LOG(LS_ERROR) << "ping_period_millis should be >= ping_timeout_millis";
    return STATE_ERROR;
  }
  // Answers are drained before the deadline check, so one already queued counts even when this
  // step runs late.
  bool answered = false;
  while (NextStanza())
    answered = true;
  if (answered) {
    ping_response_deadline_ = 0;
    SignalPingResponse();
  }

  int64_t now = rtc::TimeMillis();
  if (ping_response_deadline_ != 0 && now >= ping_response_deadline_) {
    SignalPingTimeout();
    return STATE_ERROR;
  }
  // With period 10000 and timeout 5000, a ping sent at 0 must be answered before 5000 and the next
  // goes out at 10000; hence the two wake-ups below.
  if (now >= next_ping_time_) {
    std::unique_ptr<XmlElement> ping = MakeIq(STR_GET, Jid(), task_id());
    ping->AddElement(new XmlElement(QN_PING));
    SendStanza(ping.get());
    ping_response_deadline_ = now + ping_timeout_millis_;
    next_ping_time_ = now + ping_period_millis_;
    if (message_queue_) {
      message_queue_->PostDelayed(static_cast<int>(ping_timeout_millis_), this);
      message_queue_->PostDelayed(static_cast<int>(ping_period_millis_), this);
    }
  }
  return STATE_BLOCKED;
}

}  // namespace buzz
