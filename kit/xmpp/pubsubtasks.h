#ifndef KIT_XMPP_PUBSUBTASKS_H_
#define KIT_XMPP_PUBSUBTASKS_H_

#include <memory>
#include <string>
#include <vector>

#include "kit/base/sigslot.h"
#include "kit/xmpp/jid.h"
#include "kit/xmpp/xmpptask.h"

namespace buzz {

// One item of a node as the service reports it. A retraction is an item
// element without payload. Valid only during the signal that carries it.
struct PubSubItem {
  std::string itemid;
  // The item's publisher attribute as the service stamps it ("" without).
  std::string publisher;
  const XmlElement* elem = nullptr;
};

// The small XEP-0060 tasks behind PubSubNodeClient. Each runs under the XMPP
// client on the signalling thread and ends after its answer, except the
// receive task, which runs as long as the client.

// Sends one request to the service and waits for its answer, matched by id
// and by the service's address.
class PubSubIqTask : public XmppTask {
 public:
  PubSubIqTask(XmppTaskParentInterface* parent, const Jid& pubsubjid,
               const std::string& node, const std::string& itemid);
  bool HandleStanza(const XmlElement* stanza) override;
  const std::string& itemid() const { return itemid_; }

 protected:
  int ProcessResponse() override;
  // The answer: a result, or an error stanza.
  virtual void OnAnswer(const XmlElement* stanza, bool error) = 0;

  Jid pubsubjid_;
  std::string node_;
  std::string itemid_;
};

// Asks the service for every current item of the node.
class PubSubRequestTask : public PubSubIqTask {
 public:
  PubSubRequestTask(XmppTaskParentInterface* parent, const Jid& pubsubjid,
                    const std::string& node);

  sigslot::signal2<PubSubRequestTask*, const std::vector<PubSubItem>&>
      SignalResult;
  sigslot::signal2<PubSubRequestTask*, const XmlElement*> SignalError;

 protected:
  int ProcessStart() override;
  void OnAnswer(const XmlElement* stanza, bool error) override;
};

// Listens for the service's event notifications of the node: published items
// and retractions, in the order the notification lists them.
class PubSubReceiveTask : public XmppTask {
 public:
  PubSubReceiveTask(XmppTaskParentInterface* parent, const Jid& pubsubjid,
                    const std::string& node);
  bool HandleStanza(const XmlElement* stanza) override;

  sigslot::signal2<PubSubReceiveTask*, const std::vector<PubSubItem>&>
      SignalUpdate;

 protected:
  int ProcessStart() override { return STATE_BLOCKED; }

 private:
  Jid pubsubjid_;
  std::string node_;
};

// Publishes one item (takes |children|, the payload).
class PubSubPublishTask : public PubSubIqTask {
 public:
  PubSubPublishTask(XmppTaskParentInterface* parent, const Jid& pubsubjid,
                    const std::string& node, const std::string& itemid,
                    const std::vector<XmlElement*>& children);
  // The published <item> element.
  const XmlElement* item() const { return item_.get(); }

  sigslot::signal1<PubSubPublishTask*> SignalResult;
  sigslot::signal2<PubSubPublishTask*, const XmlElement*> SignalError;

 protected:
  int ProcessStart() override;
  void OnAnswer(const XmlElement* stanza, bool error) override;

 private:
  std::unique_ptr<XmlElement> item_;
};

// Retracts one item, asking the service to notify the subscribers.
class PubSubRetractTask : public PubSubIqTask {
 public:
  PubSubRetractTask(XmppTaskParentInterface* parent, const Jid& pubsubjid,
                    const std::string& node, const std::string& itemid);

  sigslot::signal1<PubSubRetractTask*> SignalResult;
  sigslot::signal2<PubSubRetractTask*, const XmlElement*> SignalError;

 protected:
  int ProcessStart() override;
  void OnAnswer(const XmlElement* stanza, bool error) override;
};

}  // namespace buzz

#endif  // KIT_XMPP_PUBSUBTASKS_H_
