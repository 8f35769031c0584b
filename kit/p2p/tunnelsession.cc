/*
 * Turns the events of one session into calls on the tunnel client and the session manager. A
 * closed channel or a failed transport only terminates the session; the state change that follows
 * is what requests its destruction. The client's OnSessionDestroy then releases the session and
 * deletes the tunnel object, so nothing here deletes either of them.
 */
#include "kit/p2p/tunnelsession.h"

#include "kit/base/logging.h"
#include "kit/p2p/sessionmanager.h"
#include "kit/p2p/tunnelsessionclient.h"

namespace cricket {

namespace {

// Gives names for the log only; a state not listed reads STATE_OTHER.
const char* StateName(Session::State state) {
  switch (state) {
    case Session::STATE_INIT: return "STATE_INIT";
    case Session::STATE_SENTINITIATE: return "STATE_SENTINITIATE";
    case Session::STATE_RECEIVEDINITIATE: return "STATE_RECEIVEDINITIATE";
    case Session::STATE_SENTACCEPT: return "STATE_SENTACCEPT";
    case Session::STATE_RECEIVEDACCEPT: return "STATE_RECEIVEDACCEPT";
    case Session::STATE_SENTREJECT: return "STATE_SENTREJECT";
    case Session::STATE_RECEIVEDREJECT: return "STATE_RECEIVEDREJECT";
    case Session::STATE_SENTTERMINATE: return "STATE_SENTTERMINATE";
    case Session::STATE_RECEIVEDTERMINATE: return "STATE_RECEIVEDTERMINATE";
    case Session::STATE_INPROGRESS: return "STATE_INPROGRESS";
    default: return "STATE_OTHER";
  }
}

}  // namespace

TunnelSession::TunnelSession(TunnelSessionClientBase* client, Session* session,
                             std::shared_ptr<rtc::Thread> stream_thread, bool outgoing,
                             std::unique_ptr<PseudoTcpChannel> gathered)
    : client_(client), session_(session), outgoing_(outgoing) {
  // The handlers are connected before the channel is created, so that no event raised from then on
  // is missed.
  session_->SignalState.connect(this, &TunnelSession::OnSessionState);
  session_->SignalSessionBreak.connect(this, &TunnelSession::OnSessionBreak);
  session_->SignalChannelClosed.connect(this, &TunnelSession::OnChannelClosed);
  session_->CreateChannel("tunnel", stream_thread, std::move(gathered));
}

TunnelSession::~TunnelSession() {}

rtc::StreamInterface* TunnelSession::GetStream() {
  return session_ ? session_->channel() : nullptr;
}

Session* TunnelSession::ReleaseSession() {
  // Once the handlers are disconnected, the session can be destroyed without calling back into
  // this object. A second call returns null.
  Session* session = session_;
  if (session) {
    session->SignalState.disconnect(this);
    session->SignalSessionBreak.disconnect(this);
    session->SignalChannelClosed.disconnect(this);
  }
  session_ = nullptr;
  return session;
}

void TunnelSession::OnSessionState(Session* session, Session::State state) {
  LOG(LS_INFO) << "TunnelSession::OnSessionState(" << StateName(state) << ")";
  switch (state) {
    case Session::STATE_RECEIVEDINITIATE:
      client_->OnIncomingTunnel(buzz::Jid(session->remote_name()), session);
      break;
    case Session::STATE_SENTREJECT:
    case Session::STATE_RECEIVEDREJECT:
    case Session::STATE_SENTTERMINATE:
    case Session::STATE_RECEIVEDTERMINATE:
      // This runs inside the session's own signal, so deleting the session at once would destroy
      // the signal while it is being emitted.
      client_->session_manager()->DestroySessionSoon(session);
      break;
    default:
      break;
  }
}

void TunnelSession::OnSessionBreak(Session* session, bool connected) {
  // Only a break that carries an error ends the session; a loss of connection without one leaves
  // it in place.
  if (!connected && session->error() != Session::ERROR_NONE)
    session->Terminate();
}

void TunnelSession::OnChannelClosed(Session* session) {
  session->Terminate();
}

}  // namespace cricket
