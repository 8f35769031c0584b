/*
 * Links tasks to their client: registration for incoming stanzas, sending, building and matching
 * IQs, and a queue between receipt and processing. MakeIq puts an id on a request, and
 * MatchResponseIq recognises the answer by that id and the sender's address. A stanza kept with
 * QueueStanza wakes the task, whose next step can fetch it with NextStanza.
 */
#include "kit/xmpp/xmpptask.h"

#include "kit/xmpp/constants.h"
#include "kit/xmpp/xmppclient.h"

namespace buzz {

XmppTask::XmppTask(XmppTaskParentInterface* parent,
                   XmppEngine::HandlerLevel level)
    : XmppTaskParentInterface(parent), client_(parent->GetClient()) {
  id_ = client_->NextId();
  if (level != XmppEngine::HL_NONE) {
    client_->AddXmppTask(this, level);
    registered_ = true;
  }
}

// Overrides in derived classes are already gone here, so this runs XmppTask's own Stop.
XmppTask::~XmppTask() { Stop(); }

void XmppTask::Stop() {
  // The flag lets Stop run more than once, as at the task's end and again from the destructor,
  // while unregistering only once.
  if (registered_) {
    registered_ = false;
    client_->RemoveXmppTask(this);
  }
}

XmppEngine::Result XmppTask::SendStanza(const XmlElement* stanza) {
  return client_->SendStanza(stanza);
}

XmppEngine::Result XmppTask::SendStanzaError(const XmlElement* original,
                                             const QName& condition,
                                             const std::string& type) {
  return client_->SendStanzaError(original, condition, type);
}

std::unique_ptr<XmlElement> XmppTask::MakeIq(const std::string& type,
                                             const Jid& to,
                                             const std::string& id) {
  std::unique_ptr<XmlElement> iq(new XmlElement(QN_IQ));
  iq->SetAttr(QN_TYPE, type);
  if (to.IsValid())
    iq->SetAttr(QN_TO, to.Str());
  iq->SetAttr(QN_ID, id);
  return iq;
}

std::unique_ptr<XmlElement> XmppTask::MakeIqResult(const XmlElement* query) {
  std::unique_ptr<XmlElement> result(new XmlElement(QN_IQ));
  result->SetAttr(QN_TYPE, STR_RESULT);
  if (query->HasAttr(QN_FROM))
    result->SetAttr(QN_TO, query->Attr(QN_FROM));
  result->SetAttr(QN_ID, query->Attr(QN_ID));
  return result;
}

bool XmppTask::MatchResponseIq(const XmlElement* stanza, const Jid& to,
                               const std::string& id) {
  if (stanza->Name() != QN_IQ || stanza->Attr(QN_ID) != id)
    return false;
  const std::string& type = stanza->Attr(QN_TYPE);
  if (type != STR_RESULT && type != STR_ERROR)
    return false;
  const Jid& own = client_->jid();
  if (!stanza->HasAttr(QN_FROM)) {
    // No from: the server on behalf of the own account.
    return !to.IsValid() || to.BareEquals(own) ||
           to == Jid(std::string(), own.domain(), std::string());
  }
  Jid from(stanza->Attr(QN_FROM));
  if (!from.IsValid())
    return false;
  // Checking the sender as well as the id keeps a stanza from another address from passing as the
  // answer.
  if (to.IsValid())
    return from == to;
  return from == own.BareJid() || from == own ||
         from == Jid(std::string(), own.domain(), std::string());
}

bool XmppTask::MatchRequestIq(const XmlElement* stanza,
                              const std::string& type, const QName& name) {
  if (stanza->Name() != QN_IQ || stanza->Attr(QN_TYPE) != type)
    return false;
  const XmlElement* first = stanza->FirstElement();
  return first && first->Name() == name;
}

void XmppTask::QueueStanza(const XmlElement* stanza) {
  // The queue holds its own copy, so it does not depend on how long the caller's stanza lives.
  stanza_queue_.emplace_back(new XmlElement(*stanza));
  Wake();
}

const XmlElement* XmppTask::NextStanza() {
  if (stanza_queue_.empty()) {
    next_stanza_.reset();
    return nullptr;
  }
  // Ownership moves to next_stanza_, which deletes the stanza handed out before.
  next_stanza_ = std::move(stanza_queue_.front());
  stanza_queue_.pop_front();
  return next_stanza_.get();
}

}  // namespace buzz
