#ifndef KIT_P2P_SESSIONMANAGERTASK_H_
#define KIT_P2P_SESSIONMANAGERTASK_H_

#include "kit/p2p/sessionmanager.h"
#include "kit/xmpp/xmpptask.h"

namespace cricket {

// Carries the session manager's stanzas over the XMPP client: Jingle requests
// and the answers to the manager's own requests go in, its stanzas go out.
// Owned by the client's task tree.
class SessionManagerTask : public buzz::XmppTask {
 public:
  SessionManagerTask(buzz::XmppTaskParentInterface* parent, SessionManager* session_manager);
  ~SessionManagerTask() override;

  // Makes the manager's outgoing stanzas leave through this task.
  void EnableOutgoingMessages();

  bool HandleStanza(const buzz::XmlElement* stanza) override;

  // Fired from the destructor: the task runner deletes a task once it is
  // done, e.g. when the XMPP client's login fails, so holders of a pointer
  // learn here that it has gone.
  sigslot::signal1<SessionManagerTask*> SignalDestroyed;

 protected:
  int ProcessStart() override;

 private:
  void OnOutgoingMessage(SessionManager* manager, const buzz::XmlElement* stanza);

  SessionManager* session_manager_;
};

}  // namespace cricket

#endif  // KIT_P2P_SESSIONMANAGERTASK_H_
