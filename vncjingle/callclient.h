#ifndef VNCJINGLE_CALLCLIENT_H_
#define VNCJINGLE_CALLCLIENT_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/base/sigslot.h"
#include "kit/base/socketaddress.h"
#include "kit/base/thread.h"
#include "kit/p2p/portallocator.h"
#include "kit/xmpp/jid.h"

namespace buzz {
class XmppClient;
}
namespace cricket {
class Session;
class SessionManager;
class SessionManagerTask;
class TunnelSessionClient;
}

class VncJingleSocket;

// The room's layer over the Jingle kit, as far as desktop tunnels go: the
// port allocator with the room's relay set-up, the session manager and its
// XMPP task, the tunnel session client, the member table and the reports.
//
// Everything runs on the signalling thread (the thread of the XMPP client);
// other threads reach it by a synchronous call there.
//
// The relay information is the room's own, given at construction: the
// relay hosts and STUN addresses, when not empty, replace the allocator's
// built-in ones.
//
// Members are known by their full JIDs: only a current member, compared by
// full JID, can open a tunnel to this side, and only while the desktop is
// shared. Reports name the peer by the node of its JID (the member's nick).
class CallClient : public sigslot::has_slots<> {
 public:
  CallClient(rtc::Thread* signaling_thread, buzz::XmppClient* xmpp_client,
             const cricket::RelayInfo& relay_info);
  ~CallClient() override;

  // An accepted incoming tunnel: the receiver owns the socket from then on
  // (one receiver: the RFB server, whose client deletes it when done).
  sigslot::signal2<VncJingleSocket*, std::string> SignalDesktopSocket;
  // (peer node, connection text, connected): calls (the media part).
  sigslot::signal3<std::string, std::string, bool> SignalCallConnectionState;
  // (peer node, connected) for every tunnel report: true while its transport
  // is writable, false when it stops being writable, times out, ends or is
  // destroyed.
  sigslot::signal2<std::string, bool> SignalDesktopConnectionState;

  // Fields the room model sets before InitMedia.
  void set_portallocator_flags(uint32_t flags) { portallocator_flags_ = flags; }
  void set_turn_credentials(const std::string& user, const std::string& password) {
    turn_username_ = user;
    turn_password_ = password;
  }
  // Host candidates only on these addresses (tests on loopback); empty: all
  // interfaces but loopback.
  void set_local_addresses(const std::vector<std::string>& addresses) {
    local_addresses_ = addresses;
  }

  // Builds the allocator, the session manager, its task and the tunnel
  // session client. Once, on the signalling thread.
  void InitMedia();

  const cricket::RelayInfo& relay_info() const { return relay_info_; }
  cricket::HttpPortAllocator* port_allocator() const { return port_allocator_.get(); }

  // The member table, by full JID text; |member| is stored, never called.
  void AddMember(const std::string& member_jid, void* member);
  void RemoveMember(const std::string& member_jid);
  bool IsMember(const buzz::Jid& jid) const;

  // Whether the local desktop is shared: incoming tunnels are refused
  // while it is not. Turning it off ends every tunnel.
  void SetDesktopShared(bool shared);
  bool desktop_shared() const { return desktop_shared_; }

  // Opens a tunnel to |peer| (a full JID text); the caller owns the socket.
  // Null when the JID is not valid or no offer can be built.
  VncJingleSocket* ConnectVncTunnel(const std::string& peer);
  // Ends the outgoing tunnels to |peer|, or every tunnel (outgoing and
  // accepted) with an empty text.
  void DisconnectVncTunnel(const std::string& peer);

  cricket::TunnelSessionClient* tunnel_session_client() const { return tunnel_client_.get(); }
  cricket::SessionManager* session_manager() const { return session_manager_.get(); }

 private:
  void OnIncomingTunnel(cricket::TunnelSessionClient* client, buzz::Jid jid,
                        std::string description, cricket::Session* session);
  void OnTunnelSessionState(cricket::Session* session, bool connected);

  rtc::Thread* signaling_thread_;
  buzz::XmppClient* xmpp_client_;
  const cricket::RelayInfo relay_info_;
  rtc::Thread* last_out_thread_ = nullptr;  // not owned; for logs only
  std::unique_ptr<rtc::Thread> worker_thread_;
  std::unique_ptr<cricket::HttpPortAllocator> port_allocator_;
  std::unique_ptr<cricket::SessionManager> session_manager_;
  cricket::SessionManagerTask* session_manager_task_ = nullptr;  // owned by the task tree
  std::unique_ptr<cricket::TunnelSessionClient> tunnel_client_;
  std::map<buzz::Jid, void*> members_;
  bool desktop_shared_ = false;
  uint32_t portallocator_flags_ = 0;
  std::string turn_username_;
  std::string turn_password_;
  std::vector<std::string> local_addresses_;
};

#endif  // VNCJINGLE_CALLCLIENT_H_
