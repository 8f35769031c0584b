// Jingle sessions of one XMPP account: creates, finds and destroys them,
// reads the peers' Jingle requests (XEP-0166 with XEP-0176 transports) and
// writes this side's. Lives on the signalling thread; outgoing stanzas leave
// through SignalOutgoingMessage (the session manager task sends them).
#ifndef KIT_P2P_SESSIONMANAGER_H_
#define KIT_P2P_SESSIONMANAGER_H_

#include <map>
#include <memory>
#include <string>

#include "kit/base/messagehandler.h"
#include "kit/base/sigslot.h"
#include "kit/base/thread.h"
#include "kit/p2p/portallocator.h"
#include "kit/p2p/session.h"
#include "kit/p2p/sessionclient.h"
#include "kit/xmpp/xmlelement.h"

namespace cricket {

class SessionManager : public rtc::MessageHandler, public sigslot::has_slots<> {
 public:
  // The signalling thread is the calling thread.
  SessionManager(HttpPortAllocator* allocator, rtc::Thread* worker_thread);
  ~SessionManager() override;

  rtc::Thread* signaling_thread() const { return signaling_thread_; }
  rtc::Thread* worker_thread() const { return worker_thread_; }
  HttpPortAllocator* port_allocator() const { return allocator_; }
  // Seconds a transport may stay unwritable.
  int session_timeout() const { return Session::kSessionTimeoutMs / 1000; }

  void AddClient(const std::string& content_type, SessionClient* client);
  void RemoveClient(const std::string& content_type);
  SessionClient* GetClient(const std::string& content_type) const;

  Session* CreateSession(const std::string& local_name, const std::string& content_type);
  // Tells the session's client, then deletes the session.
  void DestroySession(Session* session);
  // The same, later on the signalling thread (safe from the session's own
  // signal handlers); nothing when the session is gone by then.
  void DestroySessionSoon(Session* session);
  Session* GetSession(const std::string& sid) const;
  size_t session_count() const { return sessions_.size(); }

  PortConfiguration GetPortConfiguration() const;

  // Whether |stanza| is for this manager: a Jingle request, or the answer to
  // one of its requests.
  bool IsSessionMessage(const buzz::XmlElement* stanza) const;
  void OnIncomingMessage(const buzz::XmlElement* stanza);

  sigslot::signal2<SessionManager*, const buzz::XmlElement*> SignalOutgoingMessage;
  sigslot::signal2<Session*, bool> SignalSessionCreate;

  // From sessions.
  bool SendDescription(Session* session, const std::string& action,
                       const SessionDescription& description);
  bool SendTerminate(Session* session, const std::string& reason);

  void OnMessage(rtc::Message* msg) override;

 private:
  void SendJingle(Session* session, std::unique_ptr<buzz::XmlElement> jingle);
  void SendResult(const buzz::XmlElement* request);
  void SendError(const buzz::XmlElement* request, const std::string& condition,
                 const std::string& type);
  std::unique_ptr<SessionDescription> ReadDescription(const buzz::XmlElement* jingle,
                                                      bool* ok) const;
  std::string NextId();

  HttpPortAllocator* allocator_;
  rtc::Thread* signaling_thread_;
  rtc::Thread* worker_thread_;
  std::map<std::string, SessionClient*> clients_;
  std::map<std::string, Session*> sessions_;
  // Ids of requests sent, with the session they belong to.
  std::map<std::string, std::string> requests_;
  int next_id_ = 0;
};

}  // namespace cricket

#endif  // KIT_P2P_SESSIONMANAGER_H_
