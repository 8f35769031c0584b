#ifndef KIT_XMPP_PUBSUBSTATETRACKER_H_
#define KIT_XMPP_PUBSUBSTATETRACKER_H_

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/base/sigslot.h"
#include "kit/xmpp/pubsubnodeclient.h"
#include "kit/xmpp/qname.h"
#include "kit/xmpp/xmlelement.h"

namespace buzz {

// One boolean state per nick, kept as items of a publish-subscribe node:
// the item "<state>:<nick>" holds an empty element named after the state
// (with the attribute nick) while the state is true; false is the absence
// of the item, so publishing false retracts it.
//
// The tracker is fed by its owner (OnItems), which decides which of the
// node's items are to be believed; it only ever looks at items whose payload
// carries its own state name, so the states of one node never mix. Publish
// results and errors are reported for the tracker's own requests only.
// Signalling thread only.
class PubSubStateTracker : public sigslot::has_slots<> {
 public:
  PubSubStateTracker(PubSubNodeClient* client, const QName& state_name);
  ~PubSubStateTracker() override;

  const QName& state_name() const { return state_name_; }
  // "<state>:<nick>".
  std::string ItemId(const std::string& nick) const;

  // Publishes |value| for |nick| (false retracts the item); the request's
  // task id goes to |task_id_out| when given.
  void Publish(const std::string& nick, bool value, std::string* task_id_out);

  // Items of the node, in order (request answers and notifications alike).
  // An item without this tracker's payload counts as retracted.
  void OnItems(const std::vector<PubSubItem>& items);

  // The value last seen for |nick| (false when none).
  bool StateOf(const std::string& nick) const;

  // (publisher nick, published nick, old value, new value); the publisher
  // is empty for retractions.
  sigslot::signal4<const std::string&, const std::string&, bool, bool>
      SignalStateChange;
  // Task id and the published item (null for a retraction).
  sigslot::signal2<const std::string&, const XmlElement*> SignalPublishResult;
  // Task id, the item (null for a retraction), the error stanza.
  sigslot::signal3<const std::string&, const XmlElement*, const XmlElement*>
      SignalPublishError;

 private:
  struct ItemInfo {
    std::string publisher_nick;
    std::string published_nick;
  };

  void OnPublishResult(PubSubNodeClient*, const std::string& task_id,
                       const XmlElement* item);
  void OnPublishError(PubSubNodeClient*, const std::string& task_id,
                      const XmlElement* item, const XmlElement* stanza);
  void OnRetractResult(PubSubNodeClient*, const std::string& task_id);
  void OnRetractError(PubSubNodeClient*, const std::string& task_id,
                      const XmlElement* stanza);
  // Forgets |task_id| when it is one of ours; false otherwise.
  bool TakeTask(const std::string& task_id);

  PubSubNodeClient* client_;
  const QName state_name_;
  std::set<std::string> tasks_;
  std::map<std::string, ItemInfo> items_;  // by item id
  std::map<std::string, bool> states_;     // by published nick
};

}  // namespace buzz

#endif  // KIT_XMPP_PUBSUBSTATETRACKER_H_
