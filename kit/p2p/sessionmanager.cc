/*
 * Turns Jingle iq stanzas into calls on sessions and session requests back into stanzas. Sessions
 * are owned here and kept by sid; DestroySession tells the client and then deletes. Each outgoing
 * request is noted under its id in requests_, which is how a later result or error finds its
 * session. A stanza must pass IsSessionMessage before it goes to OnIncomingMessage, which takes
 * the jingle element of a set for granted. Accepted requests are answered before the session acts
 * on them, so the result goes out ahead of whatever the session sends.
 */
#include "kit/p2p/sessionmanager.h"

#include <openssl/rand.h>

#include "kit/base/logging.h"
#include "kit/xmpp/constants.h"
#include "kit/xmpp/jid.h"

namespace cricket {

namespace {

enum { MSG_DESTROY = 1 };

const size_t kMaxContents = 4;

const buzz::QName QN_JINGLE(NS_JINGLE, "jingle");
const buzz::QName QN_JINGLE_CONTENT(NS_JINGLE, "content");
const buzz::QName QN_JINGLE_REASON(NS_JINGLE, "reason");
const buzz::QName QN_ACTION("action");
const buzz::QName QN_SID("sid");
const buzz::QName QN_INITIATOR("initiator");
const buzz::QName QN_RESPONDER("responder");
const buzz::QName QN_NAME("name");
const buzz::QName QN_CREATOR("creator");

std::string RandomSid() {
  unsigned char bytes[8];
  RAND_bytes(bytes, sizeof(bytes));
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  // High four bits first, so eight bytes give 16 digits: 0xa7 is written as a7.
  for (unsigned char b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

}  // namespace

// Must run on the signalling thread, as the current thread is taken for it.
SessionManager::SessionManager(HttpPortAllocator* allocator, rtc::Thread* worker_thread)
    : allocator_(allocator),
      signaling_thread_(rtc::Thread::Current()),
      worker_thread_(worker_thread) {}

SessionManager::~SessionManager() {
  ClearPendingMessages();
  // DestroySession erases the entry, so the loop starts from begin() each time instead of keeping
  // an iterator.
  while (!sessions_.empty())
    DestroySession(sessions_.begin()->second);
}

void SessionManager::AddClient(const std::string& content_type, SessionClient* client) {
  clients_[content_type] = client;
}

// Existing sessions keep the client they were created with, so it has to outlive them, not just
// its registration.
void SessionManager::RemoveClient(const std::string& content_type) {
  clients_.erase(content_type);
}

SessionClient* SessionManager::GetClient(const std::string& content_type) const {
  auto it = clients_.find(content_type);
  return it == clients_.end() ? nullptr : it->second;
}

Session* SessionManager::CreateSession(const std::string& local_name,
                                       const std::string& content_type) {
  SessionClient* client = GetClient(content_type);
  std::string sid = RandomSid();
  // The remote name is empty until Initiate, and SendTerminate reads that as no peer to tell. The
  // client may be null for an unregistered type.
  Session* session =
      new Session(this, local_name, std::string(), sid, content_type, true, client);
  sessions_[sid] = session;
  if (client)
    client->OnSessionCreate(session, false);
  SignalSessionCreate(session, false);
  return session;
}

void SessionManager::DestroySession(Session* session) {
  LOG(LS_VERBOSE) << "SessionManager::DestroySession: " << session
                  << " id: " << session->id();
  LOG(LS_VERBOSE) << "SessionManager::session_map_ size: " << sessions_.size();
  auto it = sessions_.find(session->id());
  if (it == sessions_.end() || it->second != session)
    return;
  if (SessionClient* client = session->client())
    client->OnSessionDestroy(session);
  // The iterator was found before the callback, so a client must not destroy this session from
  // OnSessionDestroy.
  sessions_.erase(it);
  // With its requests forgotten, a late reply is no longer taken for a session message.
  for (auto r = requests_.begin(); r != requests_.end();) {
    if (r->second == session->id())
      r = requests_.erase(r);
    else
      ++r;
  }
  delete session;
}

// Lets a session's own signal handler request deletion, which then happens in a later message. The
// sid is posted rather than the pointer, so a session already gone by then is just not found.
void SessionManager::DestroySessionSoon(Session* session) {
  signaling_thread_->Post(this, MSG_DESTROY,
                          new rtc::TypedMessageData<std::string>(session->id()));
}

void SessionManager::OnMessage(rtc::Message* msg) {
  std::unique_ptr<rtc::MessageData> data(msg->pdata);
  if (msg->message_id == MSG_DESTROY) {
    const std::string& sid = static_cast<rtc::TypedMessageData<std::string>*>(data.get())->data();
    if (Session* session = GetSession(sid))
      DestroySession(session);
  }
}

Session* SessionManager::GetSession(const std::string& sid) const {
  auto it = sessions_.find(sid);
  return it == sessions_.end() ? nullptr : it->second;
}

PortConfiguration SessionManager::GetPortConfiguration() const {
  return allocator_->GetPortConfigurations(std::string(), std::string());
}

std::string SessionManager::NextId() {
  return "jingle" + std::to_string(++next_id_);
}

bool SessionManager::IsSessionMessage(const buzz::XmlElement* stanza) const {
  if (stanza->Name() != buzz::QN_IQ)
    return false;
  const std::string& type = stanza->Attr(buzz::QN_TYPE);
  if (type == buzz::STR_SET)
    return stanza->FirstNamed(QN_JINGLE) != nullptr;
  // Replies count only when their id is one of ours, so answers to unrelated requests are not
  // claimed.
  if (type == buzz::STR_RESULT || type == "error")
    return requests_.count(stanza->Attr(buzz::QN_ID)) != 0;
  return false;
}

// Sets ok to false first, so every early return refuses the whole description; the partial one
// returned with it is to be discarded.
std::unique_ptr<SessionDescription> SessionManager::ReadDescription(
    const buzz::XmlElement* jingle, bool* ok) const {
  std::unique_ptr<SessionDescription> desc(new SessionDescription);
  *ok = false;
  std::vector<const buzz::XmlElement*> contents = jingle->ElementsNamed(QN_JINGLE_CONTENT);
  if (contents.empty() || contents.size() > kMaxContents)
    return desc;
  for (const buzz::XmlElement* c : contents) {
    ContentInfo info;
    info.name = c->Attr(QN_NAME);
    if (info.name.empty() || info.name.size() > 64)
      return desc;
    for (const buzz::XmlElement* child : c->Elements()) {
      // Any namespace will do: it becomes the content type that later selects the client. The
      // first description wins, and it is copied because the stanza belongs to the caller.
      if (child->Name().LocalPart() == "description" && !info.description) {
        info.type = child->Name().Namespace();
        info.description.reset(new buzz::XmlElement(*child));
      } else if (child->Name().Namespace() == NS_JINGLE_ICE_UDP) {
        if (!ReadTransportInfo(child, &info.transport))
          return desc;
        info.has_transport = true;
      }
    }
    desc->AddContent(info);
  }
  *ok = true;
  return desc;
}

void SessionManager::OnIncomingMessage(const buzz::XmlElement* stanza) {
  const std::string& type = stanza->Attr(buzz::QN_TYPE);
  if (type == buzz::STR_RESULT || type == "error") {
    auto it = requests_.find(stanza->Attr(buzz::QN_ID));
    if (it == requests_.end())
      return;
    std::string sid = it->second;
    requests_.erase(it);
    Session* session = GetSession(sid);
    // Only the peer (or its server on its behalf) answers.
    if (session && type == "error" &&
        buzz::Jid(stanza->Attr(buzz::QN_FROM)) == buzz::Jid(session->remote_name()))
      session->OnRequestError();
    return;
  }
  const buzz::XmlElement* jingle = stanza->FirstNamed(QN_JINGLE);
  const std::string action = jingle->Attr(QN_ACTION);
  const std::string sid = jingle->Attr(QN_SID);
  const buzz::Jid from(stanza->Attr(buzz::QN_FROM));
  // A full JID is needed because later requests are compared with it exactly.
  if (sid.empty() || sid.size() > 128 || !from.IsFull()) {
    SendError(stanza, "bad-request", "modify");
    return;
  }
  Session* session = GetSession(sid);
  if (action == "session-initiate") {
    // A sid in use is refused whoever sends it, so a repeated initiate cannot replace a running
    // session.
    if (session) {
      SendError(stanza, "conflict", "cancel");
      return;
    }
    bool ok = false;
    std::unique_ptr<SessionDescription> offer = ReadDescription(jingle, &ok);
    if (!ok) {
      SendError(stanza, "bad-request", "modify");
      return;
    }
    SessionClient* client = nullptr;
    std::string content_type;
    // The first content with a registered type picks the client: with an unknown type first and a
    // registered tunnel second, the tunnel client gets the session.
    for (const ContentInfo& c : offer->contents()) {
      if ((client = GetClient(c.type))) {
        content_type = c.type;
        break;
      }
    }
    if (!client) {
      SendError(stanza, "feature-not-implemented", "cancel");
      return;
    }
    SendResult(stanza);
    session = new Session(this, stanza->Attr(buzz::QN_TO), from.Str(), sid, content_type,
                          false, client);
    sessions_[sid] = session;
    // Told before the offer is applied, so the client can connect signals and create channels in
    // time for the remote transports. It must not delete the session here, as it is used below.
    client->OnSessionCreate(session, true);
    SignalSessionCreate(session, true);
    session->OnIncomingInitiate(std::move(offer));
    return;
  }
  // Every later request must come from the session's peer, exactly.
  if (!session || buzz::Jid(session->remote_name()) != from) {
    SendError(stanza, "item-not-found", "cancel");
    return;
  }
  if (action == "session-accept") {
    bool ok = false;
    std::unique_ptr<SessionDescription> answer = ReadDescription(jingle, &ok);
    if (!ok) {
      SendError(stanza, "bad-request", "modify");
      return;
    }
    SendResult(stanza);
    session->OnIncomingAccept(std::move(answer));
  } else if (action == "session-terminate") {
    SendResult(stanza);
    // Without a reason element, or with an empty one, the end counts as success; otherwise the
    // name of its first child is the reason.
    std::string reason = STR_TERMINATE_SUCCESS;
    if (const buzz::XmlElement* r = jingle->FirstNamed(QN_JINGLE_REASON)) {
      if (const buzz::XmlElement* first = r->FirstElement())
        reason = first->Name().LocalPart();
    }
    session->OnIncomingTerminate(reason);
  } else if (action == "transport-info" || action == "session-info") {
    SendResult(stanza);
  } else {
    SendError(stanza, "feature-not-implemented", "cancel");
  }
}

void SessionManager::SendJingle(Session* session, std::unique_ptr<buzz::XmlElement> jingle) {
  std::unique_ptr<buzz::XmlElement> iq(new buzz::XmlElement(buzz::QN_IQ));
  std::string id = NextId();
  iq->SetAttr(buzz::QN_TYPE, buzz::STR_SET);
  iq->SetAttr(buzz::QN_TO, session->remote_name());
  iq->SetAttr(buzz::QN_ID, id);
  iq->AddElement(jingle.release());
  // Noted before sending, so that a reply delivered during the signal is matched.
  requests_[id] = session->id();
  // The iq is freed on return, so a receiver has to copy or write it out within the signal.
  SignalOutgoingMessage(this, iq.get());
}

bool SessionManager::SendDescription(Session* session, const std::string& action,
                                     const SessionDescription& description) {
  std::unique_ptr<buzz::XmlElement> jingle(new buzz::XmlElement(QN_JINGLE));
  jingle->SetAttr(QN_ACTION, action);
  jingle->SetAttr(QN_SID, session->id());
  if (session->initiator())
    jingle->SetAttr(QN_INITIATOR, session->local_name());
  else
    jingle->SetAttr(QN_RESPONDER, session->local_name());
  for (const ContentInfo& c : description.contents()) {
    buzz::XmlElement* content = jingle->AddElement(new buzz::XmlElement(QN_JINGLE_CONTENT));
    // The same for both sides, as an answer takes up contents the initiator created.
    content->SetAttr(QN_CREATOR, "initiator");
    content->SetAttr(QN_NAME, c.name);
    if (c.description)
      content->AddElement(new buzz::XmlElement(*c.description));
    if (c.has_transport)
      content->AddElement(WriteTransportInfo(c.transport).release());
  }
  SendJingle(session, std::move(jingle));
  return true;
}

bool SessionManager::SendTerminate(Session* session, const std::string& reason) {
  if (session->remote_name().empty())
    return false;
  std::unique_ptr<buzz::XmlElement> jingle(new buzz::XmlElement(QN_JINGLE));
  jingle->SetAttr(QN_ACTION, "session-terminate");
  jingle->SetAttr(QN_SID, session->id());
  buzz::XmlElement* r = jingle->AddElement(new buzz::XmlElement(QN_JINGLE_REASON));
  // The reason becomes an element name, so it must be a valid one; OnIncomingMessage reads it back
  // as the local part.
  r->AddElement(new buzz::XmlElement(buzz::QName(NS_JINGLE, reason)));
  SendJingle(session, std::move(jingle));
  return true;
}

void SessionManager::SendResult(const buzz::XmlElement* request) {
  buzz::XmlElement iq(buzz::QN_IQ);
  iq.SetAttr(buzz::QN_TYPE, buzz::STR_RESULT);
  iq.SetAttr(buzz::QN_TO, request->Attr(buzz::QN_FROM));
  iq.SetAttr(buzz::QN_ID, request->Attr(buzz::QN_ID));
  SignalOutgoingMessage(this, &iq);
}

// The type advises the sender: modify means change the request, cancel means do not repeat it.
void SessionManager::SendError(const buzz::XmlElement* request, const std::string& condition,
                               const std::string& type) {
  buzz::XmlElement iq(buzz::QN_IQ);
  iq.SetAttr(buzz::QN_TYPE, "error");
  iq.SetAttr(buzz::QN_TO, request->Attr(buzz::QN_FROM));
  iq.SetAttr(buzz::QN_ID, request->Attr(buzz::QN_ID));
  buzz::XmlElement* error = iq.AddElement(new buzz::XmlElement(buzz::QN_ERROR));
  error->SetAttr(buzz::QN_TYPE, type);
  error->AddElement(new buzz::XmlElement(buzz::QName(buzz::NS_STANZA, condition)));
  SignalOutgoingMessage(this, &iq);
}

}  // namespace cricket
