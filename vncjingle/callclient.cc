/*
 * Runs a member's calls and desktop tunnels over one XMPP session manager. InitMedia builds the
 * stack and has to come first; until then calls and tunnels fail or do nothing, while mute and
 * camera choices are kept for later. Sessions, placed or incoming, are entered in call_sessions_
 * and reported_sessions_, and the session signals then lead to acceptance, camera start, renderer
 * removal and reports to listeners. call_ is just the current call, so work meant for other calls
 * too goes through the maps. Tunnels bypass these maps and end as a VncJingleSocket handed to the
 * caller or to a listener.
 */
#include "vncjingle/callclient.h"

#include <stdarg.h>
#include <stdio.h>

#include "kit/base/logging.h"
#include "kit/p2p/callsessionclient.h"
#include "kit/p2p/datagramcalltransport.h"
#include "kit/p2p/sessionmanager.h"
#include "kit/p2p/sessionmanagertask.h"
#include "kit/p2p/tunnelsessionclient.h"
#include "kit/xmpp/xmppclient.h"
#include "vncjingle/vncjinglesocket.h"

namespace {

const char kTunnelDescription[] = "pipetcp:5900";

// A line of the call flow: into the log, at most 4095 characters.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  // Longer text is cut, never overrun: of 5000 characters the first 4095 stay, followed by the
  // terminating null.
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  LOG(LS_INFO) << line;
  fflush(stdout);
}

}  // namespace

CallClient::CallClient(rtc::Thread* signaling_thread, buzz::XmppClient* xmpp_client,
                       const cricket::RelayInfo& relay_info)
    : signaling_thread_(signaling_thread), xmpp_client_(xmpp_client), relay_info_(relay_info) {}

// Tears down in the reverse order of InitMedia. The worker thread goes last because the transport,
// the session manager and the call client were all built with a pointer to it.
CallClient::~CallClient() {
  if (call_client_) {
    // Every call ends, not only the current one; renderers go first.
    DestroyRenderers();
    // This ends only the current call and clears call_; calls that an incoming one had replaced as
    // current are still in call_sessions_ and are ended by the loop.
    HangupCall(std::string());
    for (const auto& entry : call_sessions_)
      if (cricket::Call* call = call_client_->FindCall(entry.first))
        call->TerminatePeer(std::string());
    call_client_.reset();
  }
  own_transport_.reset();
  tunnel_client_.reset();
  if (session_manager_task_)
    session_manager_task_->Abort();
  session_manager_.reset();
  port_allocator_.reset();
  worker_thread_.reset();
}

// The task is held by a plain pointer and can go before this object does. Clearing the pointer
// keeps the destructor from aborting a task that no longer exists.
void CallClient::OnSessionManagerTaskDestroyed(cricket::SessionManagerTask* task) {
  if (task == session_manager_task_)
    session_manager_task_ = nullptr;
}

// Reads the stored settings once, so flags, credentials or addresses changed later are not applied
// by a second call, which returns at the first check. The XMPP client's own address is read here
// too and must be known by then.
void CallClient::InitMedia() {
  if (session_manager_)
    return;
  worker_thread_.reset(new rtc::Thread);
  worker_thread_->SetName("media-worker");
  // Must run before the Invoke below, which waits for this thread to execute the media factory.
  worker_thread_->Start();
  port_allocator_.reset(new cricket::HttpPortAllocator("prc"));
  // Zero leaves the allocator's own flags in place; empty STUN and relay lists below are likewise
  // not passed on.
  if (portallocator_flags_ != 0)
    port_allocator_->set_flags(portallocator_flags_);
  port_allocator_->set_turn_credentials(turn_username_, turn_password_);
  port_allocator_->set_local_addresses(local_addresses_);
  session_manager_.reset(new cricket::SessionManager(port_allocator_.get(), worker_thread_.get()));
  if (!relay_info_.stun_addresses.empty())
    port_allocator_->SetStunHosts(relay_info_.stun_addresses);
  if (!relay_info_.relay_hosts.empty())
    port_allocator_->SetRelayHosts(relay_info_.relay_hosts);
  port_allocator_->SetRelayToken(relay_info_.relay_token);
  session_manager_task_ = new cricket::SessionManagerTask(xmpp_client_, session_manager_.get());
  session_manager_task_->SignalDestroyed.connect(this, &CallClient::OnSessionManagerTaskDestroyed);
  session_manager_task_->EnableOutgoingMessages();
  tunnel_client_.reset(new cricket::TunnelSessionClient(xmpp_client_->jid(), session_manager_.get()));
  tunnel_client_->SignalIncomingTunnel.connect(this, &CallClient::OnIncomingTunnel);
  tunnel_client_->SignalTunnelDestroyed.connect(this, &CallClient::OnTunnelSessionState);
  tunnel_client_->KeepSpareChannels(spare_tunnels_);
  // A transport supplied beforehand is used but not owned. Otherwise own_transport_ holds the one
  // made here and call_transport_ merely points to it, so the destructor frees just that one.
  if (!call_transport_) {
    own_transport_.reset(new cricket::DatagramCallTransport(worker_thread_.get()));
    call_transport_ = own_transport_.get();
  }
  if (!call_media_ && media_factory_) {
    rtc::Thread* worker = worker_thread_.get();
    // The media object is created on the worker thread. It crosses back as a raw pointer, hence
    // release() there and reset() here, and call_media_ is empty again once the call client has
    // taken it.
    call_media_.reset(worker->Invoke<cricket::CallMedia*>(
        [&] { return media_factory_(worker).release(); }));
  }
  call_client_.reset(new cricket::CallSessionClient(xmpp_client_->jid(), session_manager_.get(),
                                                    worker_thread_.get(), std::move(call_media_),
                                                    call_transport_));
  call_client_->SignalCallCreate.connect(this, &CallClient::OnCallCreate);
  call_client_->SignalCallDestroy.connect(this, &CallClient::OnCallDestroy);
  call_client_->SignalDevicesChange.connect(this, &CallClient::OnDevicesChange);
  call_client_->set_multisession(multisession_);
  // Started last, when the tunnel and call signals are connected, so that no incoming session can
  // arrive without a handler.
  session_manager_task_->Start();
}

// Adding the same address again replaces the pointer. An address without a resource can be stored,
// but IsMember never accepts it.
void CallClient::AddMember(const std::string& member_jid, void* member) {
  members_[buzz::Jid(member_jid)] = member;
  LOG(LS_VERBOSE) << "CallClient::AddMember " << member_jid;
}

// The entry is erased first, so a new call from this peer is already refused while the old ones
// end. The IsFull check also keeps an empty string from TerminatePeer, where it would mean every
// peer.
void CallClient::RemoveMember(const std::string& member_jid) {
  buzz::Jid jid(member_jid);
  members_.erase(jid);
  // A member who left has no call here any more.
  if (!call_client_ || !jid.IsFull())
    return;
  // The ids are copied because ending a call can lead to OnCallDestroy, which erases from
  // call_sessions_.
  std::vector<uint32_t> ids;
  for (const auto& entry : call_sessions_)
    ids.push_back(entry.first);
  for (uint32_t id : ids)
    if (cricket::Call* call = call_client_->FindCall(id))
      call->TerminatePeer(jid.Str());
}

// Matches the full address including its resource: the same account signed in from a second device
// is not a member until that address is added as well.
bool CallClient::IsMember(const buzz::Jid& jid) const {
  return jid.IsFull() && members_.count(jid) != 0;
}

// Stricter than membership: the caller must also be in this client's own domain. OnSessionState
// applies it to each incoming session before listing it.
bool CallClient::MayCall(const buzz::Jid& jid) const {
  return IsMember(jid) && jid.domain() == xmpp_client_->jid().domain();
}

// OnIncomingTunnel reads the flag whenever a tunnel arrives, so switching it off makes later
// requests be declined.
void CallClient::SetDesktopShared(bool shared) {
  desktop_shared_ = shared;
  if (!shared && tunnel_client_)
    DisconnectVncTunnel(std::string());
}

// Returns null before InitMedia, for an address without a resource, or when no stream can be made.
// Otherwise the caller receives a new socket and has to delete it.
VncJingleSocket* CallClient::ConnectVncTunnel(const std::string& peer) {
  buzz::Jid jid(peer);
  LOG(LS_INFO) << "begin VncJingleConnection::Connect";
  if (!tunnel_client_ || !jid.IsFull())
    return nullptr;
  // The tunnel's own thread lives as long as its session or its socket,
  // whichever goes last.
  std::shared_ptr<rtc::Thread> thread;
  rtc::StreamInterface* stream = tunnel_client_->CreateTunnel(jid, kTunnelDescription, &thread);
  if (!stream)
    return nullptr;
  last_out_thread_ = thread.get();
  // The thread is passed twice: as the one the socket works on, and as a shared pointer that keeps
  // it alive for the socket.
  return new VncJingleSocket(stream, thread.get(), thread);
}

void CallClient::DisconnectVncTunnel(const std::string& peer) {
  LOG(LS_INFO) << "begin VncJingleConnection::Disconnect";
  if (!tunnel_client_)
    return;
  // An empty peer stands for all outgoing tunnels, the same convention as in HangupCall and the
  // camera methods.
  if (peer.empty())
    tunnel_client_->DestroyAllOutTunnel();
  else
    tunnel_client_->DestroyOutTunnel(peer);
}

void CallClient::OnIncomingTunnel(cricket::TunnelSessionClient* client, buzz::Jid jid,
                                  std::string description, cricket::Session* session) {
  LOG(LS_INFO) << "IncomingTunnel from " << jid.Str() << ": " << description;
  // Checked before AcceptTunnel, so a refused peer never gets a stream. Both conditions are
  // needed: a member is declined too while nothing is shared.
  if (!desktop_shared_ || !IsMember(jid)) {
    LOG(LS_WARNING) << "Tunnel refused: " << (desktop_shared_ ? "not a member" : "nothing shared");
    session->Reject(cricket::STR_TERMINATE_DECLINE);
    return;
  }
  rtc::StreamInterface* stream = client->AcceptTunnel(session);
  if (!stream) {
    session->Reject(cricket::STR_TERMINATE_INCOMPATIBLE_PARAMETERS);
    return;
  }
  // Unlike an outgoing tunnel, this socket works on the signalling thread, which it does not keep
  // alive. No pointer is kept here, so the listener to SignalDesktopSocket takes the socket over.
  VncJingleSocket* socket = new VncJingleSocket(stream, signaling_thread_);
  SignalDesktopSocket(socket, jid.Str());
}

void CallClient::OnTunnelSessionState(cricket::Session* session, bool connected) {
  // The name passes through Jid to give it the same form as the one sent with SignalDesktopSocket,
  // so listeners can match the two. initiator() tells them which side opened the tunnel.
  SignalDesktopConnectionState(buzz::Jid(session->remote_name()).Str(), session->initiator(),
                               connected);
}

// Calling a second peer while call_ is set adds a session to that call instead of making another.
// If the session cannot start, call_ stays and the next attempt reuses it.
bool CallClient::PlaceCall(const std::string& peer, const cricket::CallOptions& options) {
  buzz::Jid jid(peer);
  if (!jid.IsValid()) {
    LOG(LS_ERROR) << "PlaceCall with invalid user name: " << peer;
    return false;
  }
  if (!call_client_)
    return false;
  if (!call_)
    call_ = call_client_->CreateCall();
  cricket::Session* session = call_->StartSession(jid, xmpp_client_->jid(), options);
  if (!session) {
    LOG(LS_ERROR) << "PlaceCall with invalid user name: " << peer;
    return false;
  }
  ListSession(call_, session);
  call_client_->SetFocus(call_);
  call_->SetMuted(muted_);
  return true;
}

// With a name, only that peer is ended and call_ stays current. With an empty string call_ is
// dropped at once, without waiting for OnCallDestroy, so the next PlaceCall creates a fresh call.
void CallClient::HangupCall(const std::string& peer) {
  if (!call_) {
    LOG(LS_INFO) << "addtest-reconnect:call_ == NULL";
    return;
  }
  LOG(LS_INFO) << "addtest-reconnect:HangupCall::" << peer;
  call_->TerminatePeer(peer.empty() ? peer : buzz::Jid(peer).Str());
  if (peer.empty()) {
    call_ = nullptr;
    LOG(LS_INFO) << "HangupCall: call_ is now null";
  }
}

// The flag is stored before the client check, so muting works ahead of InitMedia; OnCallCreate,
// PlaceCall and STATE_INPROGRESS apply it to what comes later.
void CallClient::SetMutedEverywhere(bool muted) {
  muted_ = muted;
  if (!call_client_)
    return;
  for (const auto& entry : call_sessions_)
    if (cricket::Call* call = call_client_->FindCall(entry.first))
      call->SetMuted(muted);
}

void CallClient::MuteCall() {
  SetMutedEverywhere(true);
}

void CallClient::UnmuteCall() {
  SetMutedEverywhere(false);
}

void CallClient::SetCapturerForUser(const std::string& user) {
  // Kept without a call: the sessions that start later get the camera.
  if (user.empty())
    camera_on_ = true;
  if (!call_)
    return;
  if (user.empty()) {
    call_->SetVideoCapturerForAll(true);
  } else {
    call_->SetVideoCapturerForUser(buzz::Jid(user).Str(), true);
  }
}

void CallClient::UpdateCapturerForUser(const std::string& user) {
  // Cleared even without a call, so that sessions reaching STATE_INPROGRESS later start without
  // the camera.
  if (user.empty())
    camera_on_ = false;
  if (!call_)
    return;
  if (user.empty()) {
    call_->SetVideoCapturerForAll(false);
  } else {
    call_->SetVideoCapturerForUser(buzz::Jid(user).Str(), true);
  }
}

bool CallClient::SetCaptureFormat(const cricket::VideoFormat& format) {
  // The lambda refers to the caller's format, so OnMedia must be done with it before returning.
  return call_client_ &&
         call_client_->OnMedia([&](cricket::CallMedia* m) { return m->SetCaptureFormat(format); });
}

namespace {

// Replaces the caller's list even on failure, so no old names remain. False means an empty list,
// whether there is no client yet or no device.
bool FillNames(std::vector<std::string> from, std::vector<std::string>* names) {
  names->clear();
  names->swap(from);
  return !names->empty();
}

}  // namespace

bool CallClient::GetAudioInputDevices(std::vector<std::string>* names) {
  return FillNames(call_client_ ? call_client_->GetAudioInputDevices()
                                : std::vector<std::string>(), names);
}

bool CallClient::GetAudioOutputDevices(std::vector<std::string>* names) {
  return FillNames(call_client_ ? call_client_->GetAudioOutputDevices()
                                : std::vector<std::string>(), names);
}

bool CallClient::GetVideoCaptureDevices(std::vector<std::string>* names) {
  return FillNames(call_client_ ? call_client_->GetVideoCaptureDevices()
                                : std::vector<std::string>(), names);
}

// As in the setters below, false means either that InitMedia has not run or that the client
// refused the value.
bool CallClient::SetAudioInputDevice(const std::string& name) {
  return call_client_ && call_client_->SetAudioInputDevice(name);
}

bool CallClient::SetAudioOutputDevice(const std::string& name) {
  return call_client_ && call_client_->SetAudioOutputDevice(name);
}

bool CallClient::SetVideoCaptureDevice(const std::string& name) {
  return call_client_ && call_client_->SetVideoCaptureDevice(name);
}

bool CallClient::SetSpeakerVolume(int level) {
  return call_client_ && call_client_->SetSpeakerVolume(level);
}

bool CallClient::SetMicVolume(int level) {
  return call_client_ && call_client_->SetMicVolume(level);
}

// Takes ownership in every case: on an early return the renderer is deleted. If the media refuses
// it, it stays in renderers_ until removed by key, by session or with the rest.
bool CallClient::AddStaticRenderedView(const std::string& session_id, uint32_t ssrc,
                                       std::unique_ptr<cricket::VideoRenderer> renderer) {
  if (!call_client_ || !renderer)
    return false;
  RendererKey key(session_id, ssrc);
  // An earlier renderer under this key must be detached first; assigning over it would delete it
  // while the media could still be drawing into it.
  DeleteRenderers({key});
  cricket::VideoRenderer* r = renderer.get();
  renderers_[key] = std::move(renderer);
  return call_client_->OnMedia(
      [&](cricket::CallMedia* m) { return m->SetRenderer(session_id, ssrc, r); });
}

void CallClient::RemoveStaticRenderedView(const std::string& session_id, uint32_t ssrc) {
  DeleteRenderers({RendererKey(session_id, ssrc)});
}

void CallClient::DetachRenderers(const std::string& session_id) {
  // Keys are gathered first because DeleteRenderers erases from renderers_, which would invalidate
  // the iterator of this loop.
  std::vector<RendererKey> keys;
  for (const auto& entry : renderers_)
    if (entry.first.first == session_id)
      keys.push_back(entry.first);
  DeleteRenderers(keys);
}

// Has to run while call_client_ still exists, since without it DeleteRenderers deletes the
// renderers but cannot detach them from the media.
void CallClient::DestroyRenderers() {
  std::vector<RendererKey> keys;
  for (const auto& entry : renderers_)
    keys.push_back(entry.first);
  DeleteRenderers(keys);
}

// Works on copies of the keys, so key stays valid after the entry is erased. Unknown keys are
// skipped, which lets callers ask for removal without checking.
void CallClient::DeleteRenderers(std::vector<RendererKey> keys) {
  for (const RendererKey& key : keys) {
    auto it = renderers_.find(key);
    if (it == renderers_.end())
      continue;
    // The media threads let go of the renderer before it is deleted.
    if (call_client_)
      call_client_->OnMedia([&](cricket::CallMedia* m) {
        m->SetRenderer(key.first, key.second, nullptr);
        return true;
      });
    renderers_.erase(it);
  }
}

// Gives a copy of the list, empty for an unknown call; the session pointers in it are not owned by
// the caller.
std::vector<cricket::Session*> CallClient::CallSessions(uint32_t call_id) const {
  auto it = call_sessions_.find(call_id);
  return it == call_sessions_.end() ? std::vector<cricket::Session*>() : it->second;
}

// Say call 3 has sessions a and b: call_sessions_[3] is {a, b}, and reported_sessions_ maps both
// to 3. When a ends it leaves the first map only; the second keeps it until OnCallDestroy, which
// uses it to find renderers still attached.
void CallClient::ListSession(cricket::Call* call, cricket::Session* session) {
  call_sessions_[call->id()].push_back(session);
  reported_sessions_[session->id()] = call->id();
}

void CallClient::OnCallCreate(cricket::Call* call) {
  call->SignalSessionState.connect(this, &CallClient::OnSessionState);
  call->SignalSessionBreak.connect(this, &CallClient::OnSessionBreak);
  call->SetMuted(muted_);
}

void CallClient::OnCallDestroy(cricket::Call* call) {
  for (auto it = reported_sessions_.begin(); it != reported_sessions_.end();) {
    if (it->second == call->id()) {
      DetachRenderers(it->first);
      // erase returns the next entry, so the iterator is advanced only in the other branch.
      it = reported_sessions_.erase(it);
    } else {
      ++it;
    }
  }
  call_sessions_.erase(call->id());
  // The end of a call that is no longer current must leave call_ alone.
  if (call == call_) {
    Print("call destroyed");
    call_ = nullptr;
    LOG(LS_WARNING) << "OnCallDestroy: call_ is now null";
  }
}

void CallClient::OnSessionState(cricket::Call* call, cricket::Session* session,
                                cricket::Session::State state) {
  switch (state) {
    case cricket::Session::STATE_SENTINITIATE:
      Print("calling...");
      break;
    case cricket::Session::STATE_RECEIVEDINITIATE: {
      buzz::Jid jid(session->remote_name());
      // A refused session is never listed, which is how the terminate case and OnSessionBreak know
      // not to report it.
      if (!MayCall(jid)) {
        LOG(LS_WARNING) << "Call refused: " << jid.Str() << " is no member";
        call->RejectSession(session);
        return;
      }
      cricket::CallOptions options;
      options.has_video = call->has_video();
      // A further peer joining the current call is accepted whatever auto_accept_ says. Any other
      // call becomes the current one, and with auto_accept_ off it is merely listed here, not
      // answered.
      if (call == call_ && multisession_) {
        Print("Incoming session from '%s'", jid.Str().c_str());
        ListSession(call, session);
        call->AcceptSession(session, options);
      } else {
        Print("Incoming call from '%s'", jid.Str().c_str());
        call_ = call;
        ListSession(call, session);
        if (auto_accept_) {
          call->AcceptSession(session, options);
          call_client_->SetFocus(call);
        }
      }
      break;
    }
    case cricket::Session::STATE_RECEIVEDACCEPT:
      Print("call answered");
      break;
    case cricket::Session::STATE_RECEIVEDREJECT:
      Print("call not answered");
      break;
    case cricket::Session::STATE_SENTTERMINATE:
    case cricket::Session::STATE_RECEIVEDTERMINATE: {
      if (state == cricket::Session::STATE_RECEIVEDTERMINATE) {
        Print("other side terminated");
        LOG(LS_INFO) << "addtest-reconnect:state == cricket::Session::STATE_RECEIVEDTERMINATE";
      } else {
        LOG(LS_INFO) << "addtest-reconnect:state == cricket::Session::STATE_SENTTERMINATE";
      }
      if (!reported_sessions_.count(session->id()))
        return;  // never listed: a refused caller
      // Done before the signal, so listeners already find the session gone from CallSessions and
      // its renderers deleted.
      RemoveSession(call, session);
      SignalCallConnectionState(session->remote_name(), std::string(), false);
      break;
    }
    case cricket::Session::STATE_INPROGRESS:
      Print("call in progress");
      call->SetMuted(muted_);
      // Starts the camera for this session alone; camera_on_ may have been set before any call
      // existed.
      if (call->has_video() && camera_on_)
        call->SetVideoCapturerForSession(session, true);
      break;
    default:
      break;
  }
}

void CallClient::OnSessionBreak(cricket::Call* call, cricket::Session* session, bool connected) {
  if (!reported_sessions_.count(session->id()))
    return;
  SignalCallConnectionState(session->remote_name(),
                            connected ? session->connection_text() : std::string(), connected);
}

void CallClient::RemoveSession(cricket::Call* call, cricket::Session* session) {
  auto list = call_sessions_.find(call->id());
  if (list == call_sessions_.end())
    return;
  for (auto it = list->second.begin(); it != list->second.end(); ++it) {
    // Compared by id, not by pointer. A session no longer in the list is left alone, so nothing is
    // ended twice once its entry is gone.
    if ((*it)->id() != session->id())
      continue;
    DetachRenderers(session->id());
    // Its own call: the current one may be another by now. The session is
    // destroyed later, not inside the signal that brought us here.
    call->EndSession(session);
    // Returning right after this keeps the invalidated iterator from being advanced. An emptied
    // list stays until OnCallDestroy.
    list->second.erase(it);
    return;
  }
}

// Logging is enough here: the device getters ask the call client each time, so there is no stored
// list to refresh.
void CallClient::OnDevicesChange() {
  Print("Devices changed.");
}
