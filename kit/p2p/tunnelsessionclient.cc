/*
 * Keeps the tunnels of one account and matches each session with its TunnelSession. Outgoing
 * tunnels start in CreateTunnel, which hops to the signalling thread; received ones start in
 * OnSessionCreate, are announced by OnIncomingTunnel and then wait for AcceptTunnel or
 * DeclineTunnel. The Destroy methods only terminate sessions; the entries go later, when the
 * manager calls OnSessionDestroy. Both directions may take a channel gathered in advance, and
 * taking one schedules the refill. The tunnel list, the map and the set of muted sessions must
 * stay in step, which is why removal goes through OnSessionDestroy.
 */
#include "kit/p2p/tunnelsessionclient.h"

#include <algorithm>

#include "kit/base/logging.h"
#include "kit/base/timeutils.h"
#include "kit/p2p/sessionmanager.h"

namespace cricket {

namespace {

const buzz::QName QN_TUNNEL_DESCRIPTION(NS_TUNNEL, "description");
const buzz::QName QN_TUNNEL_TYPE(NS_TUNNEL, "type");
// Counted in bytes: a received text of 256 passes, one of 257 makes the description unreadable.
const size_t kMaxDescriptionText = 256;

}  // namespace

// Lives on the stack of CreateTunnel while the signalling thread fills it. The thread field goes
// both ways, and stream stays null on failure.
struct TunnelSessionClientBase::CreateTunnelData {
  buzz::Jid to;
  std::string description;
  std::shared_ptr<rtc::Thread> thread;
  rtc::StreamInterface* stream = nullptr;
};

namespace {

// The signalling thread as a stream thread: it outlives every tunnel.
std::shared_ptr<rtc::Thread> Unowned(rtc::Thread* thread) {
  // The empty deleter lets this thread share the type of owned tunnel threads without being
  // deleted with the last tunnel.
  return std::shared_ptr<rtc::Thread>(thread, [](rtc::Thread*) {});
}

std::shared_ptr<rtc::Thread> NewTunnelThread() {
  std::shared_ptr<rtc::Thread> thread(new rtc::Thread);
  thread->SetName("tunnel");
  // When the thread cannot start, the shared pointer frees it here and callers must handle null.
  if (!thread->Start())
    return nullptr;
  return thread;
}

ContentInfo TunnelContent(const std::string& name, const std::string& text) {
  ContentInfo c;
  c.name = name;
  c.type = NS_TUNNEL;
  c.description.reset(new buzz::XmlElement(QN_TUNNEL_DESCRIPTION));
  c.description->AddElement(new buzz::XmlElement(QN_TUNNEL_TYPE))->SetBodyText(text);
  return c;
}

}  // namespace

TunnelSessionClientBase::TunnelSessionClientBase(const buzz::Jid& jid, SessionManager* manager,
                                                 const std::string& ns)
    : jid_(jid), session_manager_(manager), namespace_(ns) {
  session_manager_->AddClient(namespace_, this);
}

TunnelSessionClientBase::~TunnelSessionClientBase() {
  // Set first, because DestroySession below calls back into OnSessionDestroy, which must then
  // neither look up tunnels nor emit signals.
  shutdown_ = true;
  DropSpare(&outgoing_spare_);
  DropSpare(&accepted_spare_);
  LOG(LS_VERBOSE) << "~TunnelSessionClientBase " << this;
  std::vector<TunnelSession*> tunnels;
  // The loop walks a local list, so callbacks during destruction find the members already empty.
  tunnels.swap(tunnels_);
  tunnel_map_.clear();
  for (TunnelSession* tunnel : tunnels) {
    // The session is detached before its tunnel is deleted, and destroyed after it, so neither is
    // left pointing at the other.
    Session* session = tunnel->ReleaseSession();
    delete tunnel;
    if (session)
      session_manager_->DestroySession(session);
  }
  // The client stays registered until its sessions are gone, so that the manager can still find it
  // while destroying them.
  session_manager_->RemoveClient(namespace_);
  ClearPendingMessages();
}

void TunnelSessionClientBase::OnSessionCreate(Session* session, bool received) {
  LOG(LS_INFO) << "TunnelSessionClientBase::OnSessionCreate: received=" << (received ? 1 : 0);
  // For sessions opened from this side, DoCreateTunnel builds the TunnelSession itself.
  if (!received)
    return;
  // An accepted tunnel's stream runs on the signalling thread, which outlives it.
  std::shared_ptr<rtc::Thread> signal = Unowned(session_manager_->signaling_thread());
  // Null when no spare may serve; the thread then stays the signalling thread set above.
  std::unique_ptr<PseudoTcpChannel> gathered = TakeSpare(&accepted_spare_, &signal);
  MakeTunnelSession(session, signal, false, std::move(gathered));
}

void TunnelSessionClientBase::OnSessionDestroy(Session* session) {
  LOG(LS_INFO) << "TunnelSessionClientBase::OnSessionDestroy";
  // The entry is removed even during shutdown. A stale pointer left in the set could mute a later
  // session allocated at the same address.
  const bool quiet = ended_by_viewer_.erase(session) != 0;
  if (shutdown_)
    return;
  auto it = tunnel_map_.find(session);
  if (it != tunnel_map_.end()) {
    TunnelSession* tunnel = it->second;
    // The tunnel lets go of the session, leaves both containers and only then is deleted, because
    // Forget searches by its pointer.
    tunnel->ReleaseSession();
    Forget(tunnel);
    delete tunnel;
  }
  if (!quiet)
    SignalTunnelDestroyed(session, false);
}

void TunnelSessionClientBase::Forget(TunnelSession* tunnel) {
  // The map is keyed by session, so finding a tunnel means comparing values; erase returns the
  // next iterator, which keeps the walk valid.
  for (auto it = tunnel_map_.begin(); it != tunnel_map_.end();) {
    if (it->second == tunnel)
      it = tunnel_map_.erase(it);
    else
      ++it;
  }
  tunnels_.erase(std::remove(tunnels_.begin(), tunnels_.end(), tunnel), tunnels_.end());
}

void TunnelSessionClientBase::NotifyTunnelDestroyed(Session* session, bool connected) {
  // Carries connection reports only; OnSessionDestroy emits the signal directly, so an override
  // does not see the final report.
  SignalTunnelDestroyed(session, connected);
}

void TunnelSessionClientBase::OnTunnelBreak(Session* session, bool connected) {
  if (ended_by_viewer_.count(session))
    return;
  NotifyTunnelDestroyed(session, connected);
}

TunnelSession* TunnelSessionClientBase::MakeTunnelSession(
    Session* session, std::shared_ptr<rtc::Thread> stream_thread, bool outgoing,
    std::unique_ptr<PseudoTcpChannel> gathered) {
  session->SignalSessionBreak.connect(this, &TunnelSessionClientBase::OnTunnelBreak);
  TunnelSession* tunnel =
      new TunnelSession(this, session, stream_thread, outgoing, std::move(gathered));
  tunnels_.push_back(tunnel);
  // Both containers get the tunnel: the list owns it, the map finds it by session.
  tunnel_map_[session] = tunnel;
  return tunnel;
}

rtc::StreamInterface* TunnelSessionClientBase::CreateTunnel(
    const buzz::Jid& to, const std::string& description,
    std::shared_ptr<rtc::Thread>* stream_thread) {
  CreateTunnelData data;
  data.to = to;
  data.description = description;
  data.thread = *stream_thread;
  // Invoke waits for the call to finish, which is why passing the address of a local is sound.
  session_manager_->signaling_thread()->Invoke<void>([this, &data] { DoCreateTunnel(&data); });
  // On failure the caller's thread pointer is left as it was.
  if (data.stream)
    *stream_thread = data.thread;
  return data.stream;
}

void TunnelSessionClientBase::OnMessage(rtc::Message* msg) {
  if (msg->message_id == MSG_REFILL_SPARES)
    RefillSpares();
  delete msg->pdata;
}

void TunnelSessionClientBase::KeepSpareChannels(bool on) {
  keep_spares_ = on;
  if (!on) {
    DropSpare(&outgoing_spare_);
    DropSpare(&accepted_spare_);
  }
  // Does nothing when the spares were just turned off, and so does a refill message still in the
  // queue.
  RefillSpares();
}

void TunnelSessionClientBase::DropSpare(Spare* spare) {
  // The channel goes first: it ends on its thread, which it keeps until then.
  spare->channel.reset();
  spare->thread.reset();
}

std::unique_ptr<PseudoTcpChannel> TunnelSessionClientBase::TakeSpare(
    Spare* spare, std::shared_ptr<rtc::Thread>* thread) {
  std::unique_ptr<PseudoTcpChannel> channel;
  if (spare->channel) {
    // A spare serves only if its configuration still matches and it is at most 600000 ms old. The
    // age is tested here alone; an unused spare is not replaced just for growing old.
    if (SameGathering(spare->config, session_manager_->GetPortConfiguration()) &&
        rtc::TimeSince(spare->gathered_at) <= kSpareMaxAgeMs) {
      channel = std::move(spare->channel);
      *thread = std::move(spare->thread);
    }
    // After a successful move both members are already null and this changes nothing; otherwise it
    // discards the unsuitable spare.
    DropSpare(spare);
  }
  // The next spare gathers once this tunnel has had time to connect, so that
  // its allocation does not hold up this tunnel's first bytes.
  if (keep_spares_) {
    // Clearing first leaves one pending refill, counted from the latest tunnel: with tunnels at 0
    // and 400 ms, it runs at 1400 ms.
    session_manager_->signaling_thread()->Clear(this, MSG_REFILL_SPARES);
    session_manager_->signaling_thread()->PostDelayed(kSpareRefillDelayMs, this,
                                                      MSG_REFILL_SPARES);
  }
  return channel;
}

void TunnelSessionClientBase::RefillSpares() {
  if (shutdown_ || !keep_spares_)
    return;
  rtc::Thread* signal = session_manager_->signaling_thread();
  const PortConfiguration config = session_manager_->GetPortConfiguration();
  for (Spare* spare : {&outgoing_spare_, &accepted_spare_}) {
    // Fills only the empty slots, so one refill can serve both kinds.
    if (spare->channel)
      continue;
    // An outgoing spare brings its own running thread, which CreateTunnel later hands to the
    // caller.
    spare->thread = spare == &outgoing_spare_ ? NewTunnelThread() : Unowned(signal);
    if (!spare->thread)
      continue;
    spare->channel.reset(new PseudoTcpChannel(spare->thread, signal));
    // Remembered so that TakeSpare can compare it with the configuration in force when the tunnel
    // is made.
    spare->config = config;
    spare->gathered_at = rtc::TimeMillis();
    spare->channel->Gather(config);
  }
}

void TunnelSessionClientBase::DoCreateTunnel(CreateTunnelData* data) {
  SessionDescription* offer = CreateOffer(data->to, data->description);
  if (!offer || !data->to.IsValid()) {
    delete offer;
    return;
  }
  std::unique_ptr<PseudoTcpChannel> gathered;
  // A spare is bound to the thread it gathered on, so it is considered only when the caller names
  // no thread.
  if (!data->thread) {
    gathered = TakeSpare(&outgoing_spare_, &data->thread);
    if (!data->thread)
      data->thread = NewTunnelThread();
  }
  if (!data->thread) {
    delete offer;
    return;
  }
  Session* session = session_manager_->CreateSession(jid_.Str(), namespace_);
  // The tunnel connects its handlers and creates the channel before Initiate, so the first state
  // changes already reach it.
  TunnelSession* tunnel = MakeTunnelSession(session, data->thread, true, std::move(gathered));
  session->Initiate(data->to.Str(), offer);
  data->stream = tunnel->GetStream();
}

rtc::StreamInterface* TunnelSessionClientBase::AcceptTunnel(Session* session) {
  auto it = tunnel_map_.find(session);
  if (it == tunnel_map_.end())
    return nullptr;
  // An unknown session or an unreadable offer gives null and leaves the session as it was; ending
  // it is then up to the caller.
  SessionDescription* answer = CreateAnswer(session->remote_description());
  if (!answer)
    return nullptr;
  session->Accept(answer);
  return it->second->GetStream();
}

void TunnelSessionClientBase::DeclineTunnel(Session* session) {
  // The entry stays until the session reports the reject, at which point TunnelSession asks for
  // its destruction.
  session->Reject(STR_TERMINATE_DECLINE);
}

void TunnelSessionClientBase::DestroyAllOutTunnel() {
  LOG(LS_VERBOSE) << "DestroyAllOutTunnel ...";
  // Sessions are collected first, because terminating one runs handlers that could change the list
  // being walked.
  std::vector<Session*> sessions;
  for (TunnelSession* tunnel : tunnels_)
    if (tunnel->session())
      sessions.push_back(tunnel->session());
  for (Session* session : sessions) {
    LOG(LS_VERBOSE) << "session->Terminate: " << session;
    session->TerminateWithReason(STR_TERMINATE_SUCCESS);
  }
}

void TunnelSessionClientBase::DestroyOutTunnel(const std::string& peer) {
  std::vector<Session*> sessions;
  for (TunnelSession* tunnel : tunnels_)
    if (tunnel->outgoing() && tunnel->session() && tunnel->session()->remote_name() == peer)
      sessions.push_back(tunnel->session());
  for (Session* session : sessions) {
    // Marked before terminating, so that reports raised during the call itself are already held
    // back.
    ended_by_viewer_.insert(session);
    session->TerminateWithReason(STR_TERMINATE_SUCCESS);
  }
}

void TunnelSessionClientBase::DestroyPeerTunnels(const std::string& peer) {
  std::vector<Session*> sessions;
  // Unlike DestroyOutTunnel, this takes accepted tunnels too and does not mute them, so their
  // reports still go out.
  for (TunnelSession* tunnel : tunnels_)
    if (tunnel->session() && tunnel->session()->remote_name() == peer)
      sessions.push_back(tunnel->session());
  for (Session* session : sessions)
    session->TerminateWithReason(STR_TERMINATE_SUCCESS);
}

TunnelSessionClient::TunnelSessionClient(const buzz::Jid& jid, SessionManager* manager)
    : TunnelSessionClientBase(jid, manager, NS_TUNNEL) {}

TunnelSessionClient::~TunnelSessionClient() {}

bool TunnelSessionClient::FindTunnelDescription(const SessionDescription* desc,
                                                std::string* name, std::string* text) {
  if (!desc)
    return false;
  const ContentInfo* c = desc->FirstContentByType(NS_TUNNEL);
  if (!c || !c->description || c->description->Name() != QN_TUNNEL_DESCRIPTION)
    return false;
  const buzz::XmlElement* type = c->description->FirstNamed(QN_TUNNEL_TYPE);
  if (!type)
    return false;
  std::string body = type->BodyText();
  if (body.size() > kMaxDescriptionText)
    return false;
  // Either output may be null, and both are written only after every check has passed.
  if (name) *name = c->name;
  if (text) *text = body;
  return true;
}

void TunnelSessionClient::OnIncomingTunnel(const buzz::Jid& jid, Session* session) {
  std::string text;
  if (!FindTunnelDescription(session->remote_description(), nullptr, &text)) {
    // An unreadable request is refused here and never announced to listeners.
    session->Reject(STR_TERMINATE_INCOMPATIBLE_PARAMETERS);
    return;
  }
  LOG(LS_INFO) << "TunnelSessionClient::OnIncomingTunnel";
  SignalIncomingTunnel(this, jid, text, session);
}

SessionDescription* TunnelSessionClient::CreateOffer(const buzz::Jid& jid,
                                                     const std::string& description) {
  LOG(LS_INFO) << "TunnelSessionClient::CreateOffer";
  SessionDescription* offer = new SessionDescription;
  // The content name equals the channel name that TunnelSession passes to CreateChannel. The
  // peer's JID does not affect the offer.
  offer->AddContent(TunnelContent("tunnel", description));
  return offer;
}

SessionDescription* TunnelSessionClient::CreateAnswer(const SessionDescription* offer) {
  LOG(LS_INFO) << "TunnelSessionClient::CreateAnswer";
  std::string name, text;
  if (!FindTunnelDescription(offer, &name, &text))
    return nullptr;
  SessionDescription* answer = new SessionDescription;
  // The answer repeats the offer's content name and text, so it refers to the same content even if
  // the peer named it otherwise.
  answer->AddContent(TunnelContent(name, text));
  return answer;
}

}  // namespace cricket
