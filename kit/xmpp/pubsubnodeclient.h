#ifndef KIT_XMPP_PUBSUBNODECLIENT_H_
#define KIT_XMPP_PUBSUBNODECLIENT_H_

#include <string>
#include <vector>

#include "kit/base/sigslot.h"
#include "kit/base/threadchecker.h"
#include "kit/xmpp/jid.h"
#include "kit/xmpp/pubsubtasks.h"

namespace buzz {

// The publish-subscribe client of one node on one service (XEP-0060): its
// items (current and notified), publishing and retracting. Lives on the
// signalling thread; its tasks hang under |parent| (the XMPP client) and end
// with it. Every signal fires on the signalling thread. It may be created on
// another thread; the first thread that uses it owns it.
class PubSubNodeClient : public sigslot::has_slots<> {
 public:
  PubSubNodeClient(XmppTaskParentInterface* parent, const Jid& pubsubjid,
                   const std::string& node);
  ~PubSubNodeClient() override;

  const Jid& pubsubjid() const { return pubsubjid_; }
  const std::string& node() const { return node_; }

  // Starts listening for the node's notifications (once), then asks for its
  // current items. Both arrive through SignalItems.
  void RequestItems();
  // Publishes |children| (taken) as the item |itemid|. The request's task id
  // goes to |task_id_out| when given.
  void PublishItem(const std::string& itemid,
                   const std::vector<XmlElement*>& children,
                   std::string* task_id_out);
  void RetractItem(const std::string& itemid, std::string* task_id_out);

  sigslot::signal2<PubSubNodeClient*, const std::vector<PubSubItem>&>
      SignalItems;
  // The answer to an items request has been delivered through SignalItems.
  sigslot::signal1<PubSubNodeClient*> SignalRequestDone;
  // The items request failed (the error stanza).
  sigslot::signal2<PubSubNodeClient*, const XmlElement*> SignalRequestError;
  // Task id and the published item.
  sigslot::signal3<PubSubNodeClient*, const std::string&, const XmlElement*>
      SignalPublishResult;
  // Task id, the item, the error stanza.
  sigslot::signal4<PubSubNodeClient*, const std::string&, const XmlElement*,
                   const XmlElement*>
      SignalPublishError;
  // Task id.
  sigslot::signal2<PubSubNodeClient*, const std::string&> SignalRetractResult;
  // Task id, the error stanza.
  sigslot::signal3<PubSubNodeClient*, const std::string&, const XmlElement*>
      SignalRetractError;

 private:
  void OnRequestResult(PubSubRequestTask* task,
                       const std::vector<PubSubItem>& items);
  void OnRequestError(PubSubRequestTask* task, const XmlElement* stanza);
  void OnReceiveUpdate(PubSubReceiveTask* task,
                       const std::vector<PubSubItem>& items);
  void OnPublishResult(PubSubPublishTask* task);
  void OnPublishError(PubSubPublishTask* task, const XmlElement* stanza);
  void OnRetractResult(PubSubRetractTask* task);
  void OnRetractError(PubSubRetractTask* task, const XmlElement* stanza);

  rtc::ThreadChecker thread_checker_;
  XmppTaskParentInterface* parent_;
  Jid pubsubjid_;
  std::string node_;
  bool receiving_ = false;
};

}  // namespace buzz

#endif  // KIT_XMPP_PUBSUBNODECLIENT_H_
