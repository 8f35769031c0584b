#include "vncjingle/callclient.h"

#include <mutex>

#include "kit/base/logging.h"
#include "kit/p2p/sessionmanager.h"
#include "kit/p2p/sessionmanagertask.h"
#include "kit/p2p/tunnelsessionclient.h"
#include "kit/xmpp/xmppclient.h"
#include "vncjingle/vncjinglesocket.h"

namespace {

struct RelayInfo {
  std::mutex mutex;
  std::string relay_token;
  std::vector<std::string> relay_hosts;
  std::vector<rtc::SocketAddress> stun_addresses;
  bool has_public_ip = false;
};

RelayInfo& Relay() {
  static RelayInfo* info = new RelayInfo;
  return *info;
}

const char kTunnelDescription[] = "pipetcp:5900";

}  // namespace

CallClient::CallClient(rtc::Thread* signaling_thread, buzz::XmppClient* xmpp_client)
    : signaling_thread_(signaling_thread), xmpp_client_(xmpp_client) {}

CallClient::~CallClient() {
  tunnel_client_.reset();
  if (session_manager_task_)
    session_manager_task_->Abort();
  session_manager_.reset();
  port_allocator_.reset();
  worker_thread_.reset();
}

void CallClient::SetSTUN_IP(const std::string& relay_token,
                            const std::vector<std::string>& relay_hosts,
                            const std::vector<rtc::SocketAddress>& stun_addresses) {
  LOG(LS_INFO) << "addtest-publicip:setPublicIP to CallClient";
  LOG(LS_INFO) << "CallClient::SetSTUN_IP(const std::string & relay_token ";
  RelayInfo& r = Relay();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.relay_token = relay_token;
  r.relay_hosts = relay_hosts;
  r.stun_addresses = stun_addresses;
  r.has_public_ip = true;
}

bool CallClient::HasPublicIP() {
  RelayInfo& r = Relay();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.has_public_ip;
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
  {
    RelayInfo& r = Relay();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.stun_addresses.empty())
      port_allocator_->SetStunHosts(r.stun_addresses);
    if (!r.relay_hosts.empty())
      port_allocator_->SetRelayHosts(r.relay_hosts);
    port_allocator_->SetRelayToken(r.relay_token);
  }
  session_manager_task_ = new cricket::SessionManagerTask(xmpp_client_, session_manager_.get());
  session_manager_task_->EnableOutgoingMessages();
  tunnel_client_.reset(new cricket::TunnelSessionClient(xmpp_client_->jid(), session_manager_.get()));
  tunnel_client_->SignalIncomingTunnel.connect(this, &CallClient::OnIncomingTunnel);
  tunnel_client_->SignalTunnelDestroyed.connect(this, &CallClient::OnTunnelSessionState);
  session_manager_task_->Start();
}

void CallClient::AddMember(const std::string& member_jid, void* member) {
  members_[buzz::Jid(member_jid)] = member;
  LOG(LS_WARNING) << "CallClient::AddMember " << member_jid << " " << member;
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
