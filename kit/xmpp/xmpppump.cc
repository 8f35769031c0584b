/*
 * Runs one XMPP client and its tasks on a thread: WakeTasks posts a message there, and OnMessage
 * runs the tasks. After STATE_CLOSED client_ is null, so sends are refused and a new login needs a
 * new pump.
 */
#include "kit/xmpp/xmpppump.h"

namespace buzz {

XmppPump::XmppPump(rtc::Thread* thread)
    : thread_(thread ? thread : rtc::Thread::Current()),
      client_(new XmppClient(this)) {
  // First connected, so the pointer is cleared before anyone else hears of
  // the close.
  client_->SignalStateChange.connect(this, &XmppPump::OnStateChange);
}

XmppPump::~XmppPump() {
  ClearPendingMessages();
  DeleteAllTasks();
}

void XmppPump::DoLogin(const XmppClientSettings& settings,
                       AsyncSocket* socket) {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  if (!client_) {
    // This method takes over |socket|, so it has to be freed when no client is left to receive it.
    delete socket;
    return;
  }
  client_->Connect(settings, socket);
  client_->Start();
}

void XmppPump::DoDisconnect() {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  if (client_)
    client_->Disconnect();
}

XmppEngine::Result XmppPump::SendStanza(const XmlElement* stanza) {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  if (!client_)
    return XmppEngine::XMPP_RETURN_BADSTATE;
  return client_->SendStanza(stanza);
}

void XmppPump::WakeTasks() {
  // Several wakes before the message arrives share one post.
  if (wake_posted_ || !thread_)
    return;
  wake_posted_ = true;
  thread_->Post(this);
}

void XmppPump::OnMessage(rtc::Message* msg) {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  delete msg->pdata;
  // Cleared before the tasks run, so that a wake raised by a running task posts again and is not
  // lost.
  wake_posted_ = false;
  RunTasks();
}

void XmppPump::OnStateChange(XmppEngine::State state) {
  if (state == XmppEngine::STATE_CLOSED)
    client_ = nullptr;
}

}  // namespace buzz
