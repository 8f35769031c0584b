#include "vncjingle/callclient.h"

#include "kit/base/logging.h"
#include "kit/p2p/sessionmanager.h"
#include "kit/p2p/sessionmanagertask.h"
#include "kit/p2p/tunnelsessionclient.h"
#include "kit/xmpp/xmppclient.h"
#include "vncjingle/vncjinglesocket.h"

namespace {

const char kTunnelDescription[] = "pipetcp:5900";

}  // namespace

CallClient::CallClient(rtc::Thread* signaling_thread, buzz::XmppClient* xmpp_client,
                       const cricket::RelayInfo& relay_info)
    : signaling_thread_(signaling_thread), xmpp_client_(xmpp_client), relay_info_(relay_info) {}

CallClient::~CallClient() {
  tunnel_client_.reset();
  if (session_manager_task_)
    session_manager_task_->Abort();
  session_manager_.reset();
  port_allocator_.reset();
  worker_thread_.reset();
}

void CallClient::InitMedia() {
  if (session_manager_)
    return;
  worker_thread_.reset(new rtc::Thread);
  worker_thread_->SetName("media-worker");
  worker_thread_->Start();
  port_allocator_.reset(new cricket::HttpPortAllocator("prc"));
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
  session_manager_task_->EnableOutgoingMessages();
  tunnel_client_.reset(new cricket::TunnelSessionClient(xmpp_client_->jid(), session_manager_.get()));
  tunnel_client_->SignalIncomingTunnel.connect(this, &CallClient::OnIncomingTunnel);
  tunnel_client_->SignalTunnelDestroyed.connect(this, &CallClient::OnTunnelSessionState);
  session_manager_task_->Start();
}

void CallClient::AddMember(const std::string& member_jid, void* member) {
  members_[buzz::Jid(member_jid)] = member;
  LOG(LS_VERBOSE) << "CallClient::AddMember " << member_jid;
}

void CallClient::RemoveMember(const std::string& member_jid) {
  members_.erase(buzz::Jid(member_jid));
}

bool CallClient::IsMember(const buzz::Jid& jid) const {
  return jid.IsFull() && members_.count(jid) != 0;
}

void CallClient::SetDesktopShared(bool shared) {
  desktop_shared_ = shared;
  if (!shared && tunnel_client_)
    DisconnectVncTunnel(std::string());
}

VncJingleSocket* CallClient::ConnectVncTunnel(const std::string& peer) {
  buzz::Jid jid(peer);
  LOG(LS_INFO) << "begin VncJingleConnection::Connect";
  if (!tunnel_client_ || !jid.IsFull())
    return nullptr;
  // The tunnel's own thread lives as long as its session or its socket,
  // whichever goes last; an unused one goes at once.
  std::shared_ptr<rtc::Thread> thread(new rtc::Thread);
  thread->SetName("tunnel");
  if (!thread->Start())
    return nullptr;
  last_out_thread_ = thread.get();
  rtc::StreamInterface* stream = tunnel_client_->CreateTunnel(jid, kTunnelDescription, thread);
  if (!stream)
    return nullptr;
  return new VncJingleSocket(stream, thread.get(), thread);
}

void CallClient::DisconnectVncTunnel(const std::string& peer) {
  LOG(LS_INFO) << "begin VncJingleConnection::Disconnect";
  if (!tunnel_client_)
    return;
  if (peer.empty())
    tunnel_client_->DestroyAllOutTunnel();
  else
    tunnel_client_->DestroyOutTunnel(peer);
}

void CallClient::OnIncomingTunnel(cricket::TunnelSessionClient* client, buzz::Jid jid,
                                  std::string description, cricket::Session* session) {
  LOG(LS_INFO) << "IncomingTunnel from " << jid.Str() << ": " << description;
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
  VncJingleSocket* socket = new VncJingleSocket(stream, signaling_thread_);
  SignalDesktopSocket(socket, jid.node());
}

void CallClient::OnTunnelSessionState(cricket::Session* session, bool connected) {
  SignalDesktopConnectionState(buzz::Jid(session->remote_name()).node(), connected);
}
