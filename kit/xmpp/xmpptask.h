#ifndef KIT_XMPP_XMPPTASK_H_
#define KIT_XMPP_XMPPTASK_H_

#include <deque>
#include <memory>
#include <string>

#include "kit/base/sigslot.h"
#include "kit/xmpp/jid.h"
#include "kit/xmpp/task.h"
#include "kit/xmpp/xmlelement.h"
#include "kit/xmpp/xmppengine.h"

namespace buzz {

class XmppClient;

// Something XMPP tasks hang under: the client, or another XMPP task.
class XmppTaskParentInterface : public rtc::Task {
 public:
  explicit XmppTaskParentInterface(rtc::TaskParent* parent) : Task(parent) {}
  virtual XmppClient* GetClient() = 0;
};

// A task that talks XMPP through the client it hangs under. With a handler
// level other than HL_NONE it is offered incoming stanzas (HandleStanza) from
// its construction until it ends. Its id (task_id) is a fresh stanza id, so
// that the answer to its request can be matched by id. Runs on the client's
// thread; created with new, deleted by the task runner.
class XmppTask : public XmppTaskParentInterface,
                 public XmppStanzaHandler,
                 public sigslot::has_slots<> {
 public:
  XmppTask(XmppTaskParentInterface* parent,
           XmppEngine::HandlerLevel level = XmppEngine::HL_NONE);
  ~XmppTask() override;

  XmppClient* GetClient() override { return client_; }
  const std::string& task_id() const { return id_; }
  void set_task_id(const std::string& id) { id_ = id; }

  bool HandleStanza(const XmlElement* stanza) override { return false; }

 protected:
  XmppEngine::Result SendStanza(const XmlElement* stanza);
  XmppEngine::Result SendStanzaError(const XmlElement* original,
                                     const QName& condition,
                                     const std::string& type);

  // An IQ of |type| to |to| (none when invalid) with |id|.
  static std::unique_ptr<XmlElement> MakeIq(const std::string& type,
                                            const Jid& to,
                                            const std::string& id);
  // The empty result that answers the request |query|.
  static std::unique_ptr<XmlElement> MakeIqResult(const XmlElement* query);

  // Whether |stanza| answers a request with |id| sent to |to|: an IQ result
  // or error with that id, from that address. A request sent without an
  // address is answered by the server: no from, the own bare JID or the
  // server's domain.
  bool MatchResponseIq(const XmlElement* stanza, const Jid& to,
                       const std::string& id);
  // Whether |stanza| is an IQ of |type| whose first child is named |name|.
  static bool MatchRequestIq(const XmlElement* stanza, const std::string& type,
                             const QName& name);

  // Stanzas kept by HandleStanza for the next step.
  void QueueStanza(const XmlElement* stanza);
  // The oldest kept stanza (valid until the next call), or null.
  const XmlElement* NextStanza();

  void Stop() override;

 private:
  XmppClient* client_;
  bool registered_ = false;
  std::string id_;
  std::deque<std::unique_ptr<XmlElement>> stanza_queue_;
  std::unique_ptr<XmlElement> next_stanza_;
};

}  // namespace buzz

#endif  // KIT_XMPP_XMPPTASK_H_
