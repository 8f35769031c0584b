/*
 * Bridges one XMPP task to the session manager, with stanzas coming in through HandleStanza and
 * leaving through OnOutgoingMessage once EnableOutgoingMessages has connected it.
 */
#include "kit/p2p/sessionmanagertask.h"

namespace cricket {

SessionManagerTask::SessionManagerTask(buzz::XmppTaskParentInterface* parent,
                                       SessionManager* session_manager)
    : buzz::XmppTask(parent, buzz::XmppEngine::HL_SINGLE),
      session_manager_(session_manager) {}

SessionManagerTask::~SessionManagerTask() { SignalDestroyed(this); }

void SessionManagerTask::EnableOutgoingMessages() {
  session_manager_->SignalOutgoingMessage.connect(this,
                                                  &SessionManagerTask::OnOutgoingMessage);
}

bool SessionManagerTask::HandleStanza(const buzz::XmlElement* stanza) {
  // The manager decides whether the stanza is its own; false leaves it unclaimed by this task.
  if (!session_manager_->IsSessionMessage(stanza))
    return false;
  session_manager_->OnIncomingMessage(stanza);
  return true;
}

int SessionManagerTask::ProcessStart() {
  // There is nothing to do at start; the task stays blocked and works only when called.
  return STATE_BLOCKED;
}

void SessionManagerTask::OnOutgoingMessage(SessionManager*, const buzz::XmlElement* stanza) {
  SendStanza(stanza);
}

}  // namespace cricket
