/*
 * Derives a true or false value per nick from node items and signals only real changes. Publish
 * merely sends a request; the stored value moves when the owner passes the resulting items to
 * OnItems. Two maps work together there: one remembers which nick an item id stood for, the other
 * holds the nicks that are now true. Request outcomes come back through the node client's signals
 * and are filtered by the task ids that Publish recorded.
 */
#include "kit/xmpp/pubsubstatetracker.h"

#include "kit/xmpp/constants.h"
#include "kit/xmpp/jid.h"

namespace buzz {

PubSubStateTracker::PubSubStateTracker(PubSubNodeClient* client,
                                       const QName& state_name)
    : client_(client), state_name_(state_name) {
  client_->SignalPublishResult.connect(this,
                                       &PubSubStateTracker::OnPublishResult);
  client_->SignalPublishError.connect(this,
                                      &PubSubStateTracker::OnPublishError);
  client_->SignalRetractResult.connect(this,
                                       &PubSubStateTracker::OnRetractResult);
  client_->SignalRetractError.connect(this,
                                      &PubSubStateTracker::OnRetractError);
}

PubSubStateTracker::~PubSubStateTracker() {}

// For a state with local name "muted" and nick "ann" this gives "muted:ann"; publishing and
// retracting must build the same id to meet on one item.
std::string PubSubStateTracker::ItemId(const std::string& nick) const {
  return state_name_.LocalPart() + ":" + nick;
}

void PubSubStateTracker::Publish(const std::string& nick, bool value,
                                 std::string* task_id_out) {
  std::string task_id;
  if (!value) {
    client_->RetractItem(ItemId(nick), &task_id);
  } else {
    XmlElement* payload = new XmlElement(state_name_);
    payload->SetAttr(QN_NICK, nick);
    client_->PublishItem(ItemId(nick), {payload}, &task_id);
  }
  // The node client signals every request made through it, so this id is what later marks the
  // outcome as this tracker's own.
  tasks_.insert(task_id);
  if (task_id_out)
    *task_id_out = task_id;
}

void PubSubStateTracker::OnItems(const std::vector<PubSubItem>& items) {
  for (const PubSubItem& item : items) {
    // The payload is the item's one child; another state's is not ours.
    const XmlElement* payload = item.elem ? item.elem->FirstElement() : nullptr;
    if (payload && payload->Name() != state_name_)
      payload = nullptr;
    ItemInfo info;
    bool value = false;
    // A retraction brings an item id but no nick, so the nick comes from the record made when the
    // item was seen. An id never recorded has nothing to undo and is skipped.
    if (!payload) {
      auto known = items_.find(item.itemid);
      if (known == items_.end())
        continue;
      info = known->second;
      items_.erase(known);
      info.publisher_nick.clear();
    } else {
      info.publisher_nick = Jid(item.publisher).resource();
      info.published_nick = payload->Attr(QN_NICK);
      value = true;
      // Recorded even when the value turns out unchanged, since a later retraction depends on it.
      items_[item.itemid] = info;
    }
    auto stored = states_.find(info.published_nick);
    const bool had = stored != states_.end();
    const bool old_value = had ? stored->second : false;
    // Repeats stop here. For example, the first item for "ann" signals false to true, the same
    // item again signals nothing, and its retraction signals true to false with an empty
    // publisher.
    if ((!payload && !had) || value == old_value)
      continue;
    if (!value)
      states_.erase(info.published_nick);
    else
      states_[info.published_nick] = value;
    SignalStateChange(info.publisher_nick, info.published_nick, old_value,
                      value);
  }
}

bool PubSubStateTracker::StateOf(const std::string& nick) const {
  auto it = states_.find(nick);
  return it != states_.end() && it->second;
}

// Erasing makes each id good for one report; an unknown id erases nothing and yields false.
bool PubSubStateTracker::TakeTask(const std::string& task_id) {
  return tasks_.erase(task_id) > 0;
}

void PubSubStateTracker::OnPublishResult(PubSubNodeClient*,
                                         const std::string& task_id,
                                         const XmlElement* item) {
  if (TakeTask(task_id))
    SignalPublishResult(task_id, item);
}

void PubSubStateTracker::OnPublishError(PubSubNodeClient*,
                                        const std::string& task_id,
                                        const XmlElement* item,
                                        const XmlElement* stanza) {
  if (TakeTask(task_id))
    SignalPublishError(task_id, item, stanza);
}

void PubSubStateTracker::OnRetractResult(PubSubNodeClient*,
                                         const std::string& task_id) {
  // Retractions are reported through the publish signals, with a null item, because to the caller
  // they are a publish of false.
  if (TakeTask(task_id))
    SignalPublishResult(task_id, nullptr);
}

void PubSubStateTracker::OnRetractError(PubSubNodeClient*,
                                        const std::string& task_id,
                                        const XmlElement* stanza) {
  if (TakeTask(task_id))
    SignalPublishError(task_id, nullptr, stanza);
}

}  // namespace buzz
