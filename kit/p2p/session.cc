/*
 * Takes one session from offer or answer through to its end. A local description waits until every
 * channel has reported candidates; their transports are then written into it and the session
 * manager sends it. Transports in the remote description go the other way, to the channels of the
 * same content name. State changes pass through SetState, which calls its listeners directly, so
 * the state may have moved on again by the time it returns. Writability, failure and timeout are
 * only reported and leave the state as it is.
 */
#include "kit/p2p/session.h"

#include "kit/base/logging.h"
#include "kit/p2p/sessionmanager.h"

namespace cricket {

namespace {
enum { MSG_TIMEOUT = 1 };
}  // namespace

Session::Session(SessionManager* manager, const std::string& local_name,
                 const std::string& remote_name, const std::string& sid,
                 const std::string& content_type, bool initiator, SessionClient* client)
    : manager_(manager),
      local_name_(local_name),
      remote_name_(remote_name),
      sid_(sid),
      content_type_(content_type),
      initiator_(initiator),
      client_(client) {}

Session::~Session() {
  ClearPendingMessages();
  // The channel ends on its own thread, which lives until after that.
  channel_.reset();
  stream_thread_.reset();
  datagram_channels_.clear();
  network_thread_.reset();
}

PseudoTcpChannel* Session::CreateChannel(const std::string& content_name,
                                         std::shared_ptr<rtc::Thread> stream_thread,
                                         std::unique_ptr<PseudoTcpChannel> gathered) {
  // A second call returns the existing channel and drops its arguments, including a gathered
  // channel, which is destroyed on return.
  if (channel_)
    return channel_.get();
  channel_content_ = content_name;
  stream_thread_ = stream_thread;
  if (gathered)
    channel_ = std::move(gathered);
  else
    channel_.reset(new PseudoTcpChannel(stream_thread, manager_->signaling_thread()));
  channel_->SignalCandidatesReady.connect(this, &Session::OnCandidatesReady);
  channel_->SignalWritableState.connect(this, &Session::OnWritableState);
  channel_->SignalFailed.connect(this, &Session::OnChannelFailed);
  channel_->SignalClosed.connect(this, &Session::OnChannelClosed);
  channel_->Start(manager_->GetPortConfiguration(), initiator_);
  // Connecting at all counts against the same timeout.
  manager_->signaling_thread()->PostDelayed(kSessionTimeoutMs, this, MSG_TIMEOUT);
  return channel_.get();
}

DatagramChannel* Session::CreateDatagramChannel(const std::string& content_name,
                                                std::shared_ptr<rtc::Thread> network_thread) {
  auto it = datagram_channels_.find(content_name);
  if (it != datagram_channels_.end())
    return it->second.get();
  // Only the first thread is held, so every datagram channel has to be given the same one to keep
  // it alive.
  if (!network_thread_)
    network_thread_ = network_thread;
  // Taken before the map grows. With audio created first and video second, audio starts the
  // timeout and video finds the map filled, so a second one is not queued.
  const bool first = datagram_channels_.empty() && !channel_;
  DatagramChannel* channel = new DatagramChannel(content_name, network_thread.get(),
                                                 manager_->signaling_thread());
  datagram_channels_[content_name].reset(channel);
  channel->SignalCandidatesReady.connect(this, &Session::OnDatagramCandidatesReady);
  channel->SignalWritableState.connect(this, &Session::OnDatagramWritableState);
  channel->SignalFailed.connect(this, &Session::OnDatagramFailed);
  channel->Start(manager_->GetPortConfiguration(), initiator_);
  // The remote description may already be here, and its transport has to reach a channel made
  // after it. Existing channels get their remote transport again as well.
  ApplyRemoteTransport();
  if (first)
    manager_->signaling_thread()->PostDelayed(kSessionTimeoutMs, this, MSG_TIMEOUT);
  return channel;
}

DatagramChannel* Session::datagram_channel(const std::string& content_name) const {
  auto it = datagram_channels_.find(content_name);
  return it == datagram_channels_.end() ? nullptr : it->second.get();
}

bool Session::Initiate(const std::string& to, SessionDescription* offer) {
  // The session owns the offer from here, even when false is returned, so the caller must not
  // delete it.
  local_description_.reset(offer);
  if (state_ != STATE_INIT)
    return false;
  remote_name_ = to;
  initiate_pending_ = true;
  // Entered even when candidates are still missing, so this state can mean that the initiate is
  // yet to be sent.
  SetState(STATE_SENTINITIATE);
  SendPending();
  return true;
}

bool Session::Accept(SessionDescription* answer) {
  local_description_.reset(answer);
  if (state_ != STATE_RECEIVEDINITIATE)
    return false;
  accept_pending_ = true;
  SetState(STATE_SENTACCEPT);
  SendPending();
  // A SignalState listener may have terminated the session during SetState; it must not then be
  // moved to in progress.
  if (state_ == STATE_SENTACCEPT)
    SetState(STATE_INPROGRESS);
  return true;
}

// Rejecting does not finish the session: a later TerminateWithReason still moves it to sent
// terminate, without a second message.
bool Session::Reject(const std::string& reason) {
  if (state_ != STATE_RECEIVEDINITIATE)
    return false;
  manager_->SendTerminate(this, reason);
  SetState(STATE_SENTREJECT);
  return true;
}

bool Session::TerminateWithReason(const std::string& reason) {
  switch (state_) {
    case STATE_SENTTERMINATE:
    case STATE_RECEIVEDTERMINATE:
      return false;
    case STATE_SENTREJECT:
    case STATE_RECEIVEDREJECT:
      break;
    default:
      // Fails while no peer is known, as before Initiate has set the remote name; the state then
      // stays and no break is reported.
      if (!manager_->SendTerminate(this, reason)) {
        LOG(LS_ERROR) << "Could not send terminate message: not signed in";
        return false;
      }
      break;
  }
  LOG(LS_INFO) << "addtest-reconnect:SetState(STATE_SENTTERMINATE) reason = " << reason;
  SetState(STATE_SENTTERMINATE);
  return true;
}

bool Session::LocalTransportsReady() const {
  if (!channel_ && datagram_channels_.empty())
    return false;
  if (channel_ && !local_transport_ready_)
    return false;
  // Reports are kept by content name, so a repeated one does not count twice. With audio and video
  // created and only audio reported, 1 is not 2 and the description waits.
  return datagram_transports_.size() == datagram_channels_.size();
}

// Called by Initiate and Accept and again on each candidate report; whichever comes last finds
// everything ready and sends. The flags are cleared afterwards, so later reports send nothing.
void Session::SendPending() {
  if (!LocalTransportsReady())
    return;
  if (initiate_pending_ || accept_pending_) {
    if (local_description_) {
      if (channel_) {
        if (ContentInfo* c = local_description_->ContentByName(channel_content_)) {
          c->transport = local_transport_;
          c->has_transport = true;
        }
      }
      for (const auto& entry : datagram_transports_) {
        if (ContentInfo* c = local_description_->ContentByName(entry.first)) {
          c->transport = entry.second;
          c->has_transport = true;
        }
      }
    }
    manager_->SendDescription(this, initiate_pending_ ? "session-initiate" : "session-accept",
                              *local_description_);
    initiate_pending_ = accept_pending_ = false;
  }
}

void Session::ApplyRemoteTransport() {
  if (!remote_description_)
    return;
  for (const ContentInfo& c : remote_description_->contents()) {
    if (!c.has_transport)
      continue;
    if (channel_ && c.name == channel_content_)
      channel_->SetRemote(c.transport);
    else if (DatagramChannel* d = datagram_channel(c.name))
      d->SetRemote(c.transport);
  }
}

void Session::OnIncomingInitiate(std::unique_ptr<SessionDescription> offer) {
  remote_description_ = std::move(offer);
  ApplyRemoteTransport();
  SetState(STATE_RECEIVEDINITIATE);
}

void Session::OnIncomingAccept(std::unique_ptr<SessionDescription> answer) {
  if (state_ != STATE_SENTINITIATE)
    return;
  remote_description_ = std::move(answer);
  ApplyRemoteTransport();
  SetState(STATE_RECEIVEDACCEPT);
  if (state_ == STATE_RECEIVEDACCEPT)
    SetState(STATE_INPROGRESS);
}

void Session::OnIncomingTerminate(const std::string& reason) {
  if (state_ == STATE_SENTTERMINATE || state_ == STATE_RECEIVEDTERMINATE)
    return;
  // A decline counts as a rejection only while the initiate is unanswered; afterwards it is an
  // ordinary end.
  if (reason == STR_TERMINATE_DECLINE && state_ == STATE_SENTINITIATE)
    SetState(STATE_RECEIVEDREJECT);
  else
    SetState(STATE_RECEIVEDTERMINATE);
}

void Session::OnRequestError() {
  if (state_ == STATE_SENTTERMINATE || state_ == STATE_RECEIVEDTERMINATE)
    return;
  // The error is set first so that listeners can read it. They hear false here and, once the
  // terminate is sent, again from SetState.
  SetError(ERROR_RESPONSE, "The peer refused a request.");
  LOG(LS_INFO) << "addtest-reconnect:case MSG_ERROR TerminateWithReason(STR_TERMINATE_ERROR) "
               << STR_TERMINATE_ERROR;
  SignalSessionBreak(this, false);
  TerminateWithReason(STR_TERMINATE_ERROR);
}

void Session::SetState(State state) {
  if (state == state_)
    return;
  // Stored before signalling, so listeners see the new state. They must not delete the session
  // from a signal, since it is used further below; DestroySessionSoon puts that off.
  state_ = state;
  if (state == STATE_SENTTERMINATE || state == STATE_RECEIVEDTERMINATE)
    manager_->signaling_thread()->Clear(this, MSG_TIMEOUT);
  SignalState(this, state);
  if (state == STATE_SENTTERMINATE) {
    LOG(LS_INFO) << "addtest-break:BaseSession::OnMessage----STATE_SENTTERMINATE";
    SignalSessionBreak(this, false);
  } else if (state == STATE_RECEIVEDTERMINATE) {
    LOG(LS_INFO) << "addtest-break:BaseSession::OnMessage----STATE_RECEIVEDTERMINATE";
    SignalSessionBreak(this, false);
  }
}

void Session::SetError(Error error, const std::string& text) {
  error_ = error;
  error_text_ = text;
}

void Session::OnCandidatesReady(PseudoTcpChannel*, const TransportInfo& info) {
  local_transport_ = info;
  local_transport_ready_ = true;
  SendPending();
}

void Session::OnWritableState(PseudoTcpChannel*, bool writable) {
  OnWritabilityChanged(writable, writable);
}

void Session::OnWritabilityChanged(bool writable, bool any_writable) {
  if (state_ == STATE_SENTTERMINATE || state_ == STATE_RECEIVEDTERMINATE)
    return;
  // The report carries the new state: an unwritable transport is no
  // connection.
  SignalSessionBreak(this, writable);
  // Clearing first replaces a queued timeout, so the 5 s start afresh. If audio RTCP becomes
  // unwritable while RTP still works, false is reported but no timeout starts.
  manager_->signaling_thread()->Clear(this, MSG_TIMEOUT);
  if (!any_writable)
    manager_->signaling_thread()->PostDelayed(kSessionTimeoutMs, this, MSG_TIMEOUT);
}

void Session::OnDatagramCandidatesReady(DatagramChannel* channel, const TransportInfo& info) {
  datagram_transports_[channel->content_name()] = info;
  SendPending();
}

void Session::OnDatagramWritableState(DatagramChannel* channel, int component,
                                      bool writable) {
  if (writable && channel->content_name() == "audio" &&
      component == DatagramChannel::kRtpComponent) {
    std::string text = channel->connection_text();
    if (!text.empty())
      connection_text_ = text;
  }
  bool any_writable = false;
  for (const auto& entry : datagram_channels_) {
    // Components count from 1. One writable component on any datagram channel is enough to hold
    // off the timeout.
    for (int c = 1; c <= DatagramChannel::kComponents; ++c)
      any_writable = any_writable || entry.second->writable(c);
  }
  OnWritabilityChanged(writable, any_writable);
}

void Session::OnDatagramFailed(DatagramChannel* channel) {
  // Null will do here because OnChannelFailed does not use its argument.
  OnChannelFailed(nullptr);
}

void Session::OnChannelFailed(PseudoTcpChannel*) {
  if (state_ == STATE_SENTTERMINATE || state_ == STATE_RECEIVEDTERMINATE)
    return;
  // No way to the peer: the timeout need not be waited for.
  manager_->signaling_thread()->Clear(this, MSG_TIMEOUT);
  SetError(ERROR_NETWORK, "No candidate reaches the peer.");
  SignalSessionBreak(this, false);
}

void Session::OnChannelClosed(PseudoTcpChannel*) {
  SignalChannelClosed(this);
}

void Session::OnMessage(rtc::Message* msg) {
  delete msg->pdata;
  if (msg->message_id == MSG_TIMEOUT) {
    // The session is not ended here; that is left to the listeners.
    SetError(ERROR_TIME, "Session timeout has occured.");
    LOG(LS_INFO) << "addtest-break:BaseSession::OnMessage----MSG_TIMEOUT";
    SignalSessionBreak(this, false);
  }
}

}  // namespace cricket
