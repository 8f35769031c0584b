/*
 * Builds the publish-subscribe requests, matches their answers and turns item elements into
 * PubSubItem records. A request task sends its IQ in ProcessStart and moves to the response state;
 * HandleStanza queues the matching answer, and ProcessResponse hands it to OnAnswer, which fires
 * the result or error signal before the task ends. The receive task has no such cycle: it stays
 * blocked and signals directly from HandleStanza.
 */
#include "kit/xmpp/pubsubtasks.h"

#include "kit/xmpp/constants.h"

namespace buzz {
namespace {

const QName QN_PUBSUB(NS_PUBSUB, "pubsub");
const QName QN_PUBSUB_ITEMS(NS_PUBSUB, "items");
const QName QN_PUBSUB_ITEM(NS_PUBSUB, "item");
const QName QN_PUBSUB_PUBLISH(NS_PUBSUB, "publish");
const QName QN_PUBSUB_RETRACT(NS_PUBSUB, "retract");
// Notifications use a namespace of their own, so their "items" and "item" are different names from
// those in a query's answer, and neither set matches the other.
const QName QN_PUBSUB_EVENT(NS_PUBSUB_EVENT, "event");
const QName QN_PUBSUB_EVENT_ITEMS(NS_PUBSUB_EVENT, "items");
const QName QN_PUBSUB_EVENT_ITEM(NS_PUBSUB_EVENT, "item");
const QName QN_PUBSUB_EVENT_RETRACT(NS_PUBSUB_EVENT, "retract");
const QName QN_PUBLISHER("publisher");
const QName QN_NOTIFY("notify");

// The record borrows the element from the stanza instead of copying it, which is why it must not
// outlive the signal.
PubSubItem MakeItem(const XmlElement* elem) {
  PubSubItem item;
  item.itemid = elem->Attr(QN_ID);
  item.publisher = elem->Attr(QN_PUBLISHER);
  item.elem = elem;
  return item;
}

// An IQ set or get to |to| with <pubsub><|action| node=|node|/></pubsub>;
// returns the action element.
XmlElement* AddPubSub(XmlElement* iq, const QName& action,
                      const std::string& node) {
  // Both new elements become part of the IQ's tree, so the returned pointer is good only as long
  // as the IQ.
  XmlElement* pubsub = iq->AddElement(new XmlElement(QN_PUBSUB));
  XmlElement* a = pubsub->AddElement(new XmlElement(action));
  a->SetAttr(QN_NODE, node);
  return a;
}

}  // namespace

PubSubIqTask::PubSubIqTask(XmppTaskParentInterface* parent,
                           const Jid& pubsubjid, const std::string& node,
                           const std::string& itemid)
    : XmppTask(parent, XmppEngine::HL_SINGLE),
      pubsubjid_(pubsubjid),
      node_(node),
      itemid_(itemid) {}

// Declining other stanzas leaves them to other tasks; the matching one is only queued here and
// handled in the task's next step.
bool PubSubIqTask::HandleStanza(const XmlElement* stanza) {
  if (!MatchResponseIq(stanza, pubsubjid_, task_id()))
    return false;
  QueueStanza(stanza);
  return true;
}

int PubSubIqTask::ProcessResponse() {
  // Without an answer the task blocks but keeps its response state, so the next wake comes back to
  // this method.
  const XmlElement* stanza = NextStanza();
  if (!stanza)
    return STATE_BLOCKED;
  OnAnswer(stanza, stanza->Attr(QN_TYPE) == STR_ERROR);
  return STATE_DONE;
}

// The item id stays empty because the query concerns the whole node.
PubSubRequestTask::PubSubRequestTask(XmppTaskParentInterface* parent,
                                     const Jid& pubsubjid,
                                     const std::string& node)
    : PubSubIqTask(parent, pubsubjid, node, std::string()) {}

int PubSubRequestTask::ProcessStart() {
  std::unique_ptr<XmlElement> iq = MakeIq(STR_GET, pubsubjid_, task_id());
  AddPubSub(iq.get(), QN_PUBSUB_ITEMS, node_);
  SendStanza(iq.get());
  return STATE_RESPONSE;
}

void PubSubRequestTask::OnAnswer(const XmlElement* stanza, bool error) {
  if (error) {
    SignalError(this, stanza);
    return;
  }
  std::vector<PubSubItem> items;
  const XmlElement* pubsub = stanza->FirstNamed(QN_PUBSUB);
  const XmlElement* list =
      pubsub ? pubsub->FirstNamed(QN_PUBSUB_ITEMS) : nullptr;
  // An answer without a list, or with a list for another node, still ends in SignalResult with no
  // items, so the requester always learns that the query is over.
  if (list && list->Attr(QN_NODE) == node_) {
    for (const XmlElement* item : list->ElementsNamed(QN_PUBSUB_ITEM))
      items.push_back(MakeItem(item));
  }
  SignalResult(this, items);
}

PubSubReceiveTask::PubSubReceiveTask(XmppTaskParentInterface* parent,
                                     const Jid& pubsubjid,
                                     const std::string& node)
    : XmppTask(parent, XmppEngine::HL_TYPE),
      pubsubjid_(pubsubjid),
      node_(node) {}

bool PubSubReceiveTask::HandleStanza(const XmlElement* stanza) {
  if (stanza->Name() != QN_MESSAGE)
    return false;
  // Only the service itself speaks for the node.
  if (Jid(stanza->Attr(QN_FROM)) != pubsubjid_)
    return false;
  const XmlElement* event = stanza->FirstNamed(QN_PUBSUB_EVENT);
  const XmlElement* list =
      event ? event->FirstNamed(QN_PUBSUB_EVENT_ITEMS) : nullptr;
  if (!list || list->Attr(QN_NODE) != node_)
    return false;
  // The node client that listened has gone (its tasks end only with the XMPP
  // client): leave the notification to the one that follows the node now, as
  // when a room is entered again in the same session.
  if (SignalUpdate.is_empty())
    return false;
  // Items and retractions share one list to keep their order: an item published and then retracted
  // in one notification must end up absent. Other children are skipped.
  std::vector<PubSubItem> items;
  for (const XmlElement* child : list->Elements()) {
    if (child->Name() == QN_PUBSUB_EVENT_ITEM ||
        child->Name() == QN_PUBSUB_EVENT_RETRACT)
      items.push_back(MakeItem(child));
  }
  // Signalled at once, not queued, because the items point into the stanza being handled.
  SignalUpdate(this, items);
  return true;
}

PubSubPublishTask::PubSubPublishTask(XmppTaskParentInterface* parent,
                                     const Jid& pubsubjid,
                                     const std::string& node,
                                     const std::string& itemid,
                                     const std::vector<XmlElement*>& children)
    : PubSubIqTask(parent, pubsubjid, node, itemid),
      item_(new XmlElement(QN_PUBSUB_ITEM)) {
  item_->SetAttr(QN_ID, itemid);
  for (XmlElement* child : children)
    item_->AddElement(child);
}

int PubSubPublishTask::ProcessStart() {
  std::unique_ptr<XmlElement> iq = MakeIq(STR_SET, pubsubjid_, task_id());
  // The request gets a copy, since the IQ is destroyed at the end of this step while item_ is
  // still needed when the answer comes.
  AddPubSub(iq.get(), QN_PUBSUB_PUBLISH, node_)
      ->AddElement(new XmlElement(*item_));
  SendStanza(iq.get());
  return STATE_RESPONSE;
}

void PubSubPublishTask::OnAnswer(const XmlElement* stanza, bool error) {
  if (error)
    SignalError(this, stanza);
  else
    SignalResult(this);
}

PubSubRetractTask::PubSubRetractTask(XmppTaskParentInterface* parent,
                                     const Jid& pubsubjid,
                                     const std::string& node,
                                     const std::string& itemid)
    : PubSubIqTask(parent, pubsubjid, node, itemid) {}

int PubSubRetractTask::ProcessStart() {
  std::unique_ptr<XmlElement> iq = MakeIq(STR_SET, pubsubjid_, task_id());
  XmlElement* retract = AddPubSub(iq.get(), QN_PUBSUB_RETRACT, node_);
  // Subscribers learn of the removal through the notification this asks for; PubSubStateTracker
  // relies on such items to turn a state false.
  retract->SetAttr(QN_NOTIFY, "true");
  retract->AddElement(new XmlElement(QN_PUBSUB_ITEM))->SetAttr(QN_ID, itemid_);
  SendStanza(iq.get());
  return STATE_RESPONSE;
}

void PubSubRetractTask::OnAnswer(const XmlElement* stanza, bool error) {
  if (error)
    SignalError(this, stanza);
  else
    SignalResult(this);
}

}  // namespace buzz
