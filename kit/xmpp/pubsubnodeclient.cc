/*
 * Turns calls on one node into short-lived tasks and passes their outcomes on as signals that
 * carry this client as the first argument. Each call creates a task, connects its signals and only
 * then starts it. Publish and retract outcomes also carry the task id, so that a caller with
 * several requests under way can tell them apart. Nothing is cached here: items go straight
 * through to the listeners.
 */
#include "kit/xmpp/pubsubnodeclient.h"

namespace buzz {

PubSubNodeClient::PubSubNodeClient(XmppTaskParentInterface* parent,
                                   const Jid& pubsubjid,
                                   const std::string& node)
    : parent_(parent), pubsubjid_(pubsubjid), node_(node) {
  // Drops the binding to the constructing thread, so the first checked call binds the checker to
  // its own thread.
  thread_checker_.Detach();
}

PubSubNodeClient::~PubSubNodeClient() {}

void PubSubNodeClient::RequestItems() {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  // The listener is started before the query, so that a change made while the query is under way
  // is not missed. A second call skips this block and only sends another query.
  if (!receiving_) {
    receiving_ = true;
    PubSubReceiveTask* receive =
        new PubSubReceiveTask(parent_, pubsubjid_, node_);
    receive->SignalUpdate.connect(this, &PubSubNodeClient::OnReceiveUpdate);
    receive->Start();
  }
  PubSubRequestTask* request =
      new PubSubRequestTask(parent_, pubsubjid_, node_);
  request->SignalResult.connect(this, &PubSubNodeClient::OnRequestResult);
  request->SignalError.connect(this, &PubSubNodeClient::OnRequestError);
  request->Start();
}

void PubSubNodeClient::PublishItem(const std::string& itemid,
                                   const std::vector<XmlElement*>& children,
                                   std::string* task_id_out) {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  PubSubPublishTask* publish =
      new PubSubPublishTask(parent_, pubsubjid_, node_, itemid, children);
  publish->SignalResult.connect(this, &PubSubNodeClient::OnPublishResult);
  publish->SignalError.connect(this, &PubSubNodeClient::OnPublishError);
  // The id is handed out before the task starts, so the caller can know it before an answer is
  // reported.
  if (task_id_out)
    *task_id_out = publish->task_id();
  publish->Start();
}

void PubSubNodeClient::RetractItem(const std::string& itemid,
                                   std::string* task_id_out) {
  RTC_DCHECK_RUN_ON(&thread_checker_);
  PubSubRetractTask* retract =
      new PubSubRetractTask(parent_, pubsubjid_, node_, itemid);
  retract->SignalResult.connect(this, &PubSubNodeClient::OnRetractResult);
  retract->SignalError.connect(this, &PubSubNodeClient::OnRetractError);
  if (task_id_out)
    *task_id_out = retract->task_id();
  retract->Start();
}

void PubSubNodeClient::OnRequestResult(PubSubRequestTask*,
                                       const std::vector<PubSubItem>& items) {
  // Items go first, so that a listener to the done signal finds the node's current content already
  // delivered, even when the list is empty.
  SignalItems(this, items);
  SignalRequestDone(this);
}

void PubSubNodeClient::OnRequestError(PubSubRequestTask*,
                                      const XmlElement* stanza) {
  SignalRequestError(this, stanza);
}

void PubSubNodeClient::OnReceiveUpdate(PubSubReceiveTask*,
                                       const std::vector<PubSubItem>& items) {
  SignalItems(this, items);
}

void PubSubNodeClient::OnPublishResult(PubSubPublishTask* task) {
  // The item belongs to the task, which ends after this signal; a listener that needs it longer
  // must copy it.
  SignalPublishResult(this, task->task_id(), task->item());
}

void PubSubNodeClient::OnPublishError(PubSubPublishTask* task,
                                      const XmlElement* stanza) {
  SignalPublishError(this, task->task_id(), task->item(), stanza);
}

void PubSubNodeClient::OnRetractResult(PubSubRetractTask* task) {
  SignalRetractResult(this, task->task_id());
}

void PubSubNodeClient::OnRetractError(PubSubRetractTask* task,
                                      const XmlElement* stanza) {
  SignalRetractError(this, task->task_id(), stanza);
}

}  // namespace buzz
