// Where ICE finds its candidates: STUN servers, one TURN relay and the local
// addresses, with flags that switch kinds of candidates off.
#ifndef KIT_P2P_PORTALLOCATOR_H_
#define KIT_P2P_PORTALLOCATOR_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "kit/base/socketaddress.h"

namespace cricket {

// Bits of the allocator flags (the setting Client/Transfer):
//   0x01  no direct candidates: every connection goes through the TURN relay
//         (the host and server-reflexive candidates are not offered);
//   0x02  no STUN: no server-reflexive candidates;
//   0x04  no relay: no TURN allocation is made;
//   0x08  no TCP candidates (ICE-TCP is never used here; kept for the
//         setting's meaning);
// other bits are ignored. 0 lets ICE use everything.
enum {
  PORTALLOCATOR_DISABLE_UDP = 0x01,
  PORTALLOCATOR_DISABLE_STUN = 0x02,
  PORTALLOCATOR_DISABLE_RELAY = 0x04,
  PORTALLOCATOR_DISABLE_TCP = 0x08,
};

// The TURN relay port used with every relay host.
const int kTurnPort = 3478;

enum RelayType { RELAY_TURN };

struct RelayServerConfig {
  RelayType type = RELAY_TURN;
  rtc::SocketAddress address;  // nil when there is no relay host
  std::string protocol = "udp";
  bool secure = false;
  std::string username;
  std::string password;
};

// The meeting service's relay information, as its answer after login gives
// it: the relay token, the relay hosts and the STUN addresses. A room's
// allocator takes it when the room starts its media.
struct RelayInfo {
  std::string relay_token;
  std::vector<std::string> relay_hosts;
  std::vector<rtc::SocketAddress> stun_addresses;
};

// What one allocator session gathers with.
struct PortConfiguration {
  std::vector<rtc::SocketAddress> stun_servers;
  std::string username;  // ICE credentials of the session
  std::string password;
  std::vector<RelayServerConfig> relays;
  uint32_t flags = 0;
  std::vector<std::string> local_addresses;
};

// The STUN servers that a session of |config| asks for its server-reflexive
// address: none when STUN is off or every connection goes through the relay.
// A server that is also the session's TURN relay (same address and port,
// relay on, with credentials) is left out: its answer to the allocation
// already carries the mapped address, and once the allocation stands the ICE
// agent reads every packet from that address as relayed data, drops the
// binding answer and waits for the binding request to time out (about 2 s of
// gathering).
std::vector<rtc::SocketAddress> StunServersToAsk(const PortConfiguration& config);

// Whether two configurations gather the same candidates.
bool SameGathering(const PortConfiguration& a, const PortConfiguration& b);

class HttpPortAllocator {
 public:
  // Built-in defaults: one STUN address at port 19302 and one relay host,
  // both on the local host (the meeting service always sends its own).
  explicit HttpPortAllocator(const std::string& user_agent);
  ~HttpPortAllocator();

  void set_flags(uint32_t flags) { flags_ = flags; }
  uint32_t flags() const { return flags_; }

  void SetStunHosts(const std::vector<rtc::SocketAddress>& hosts) { stun_hosts_ = hosts; }
  void SetRelayHosts(const std::vector<std::string>& hosts) { relay_hosts_ = hosts; }
  void SetRelayToken(const std::string& token) { relay_token_ = token; }
  const std::vector<rtc::SocketAddress>& stun_hosts() const { return stun_hosts_; }
  const std::vector<std::string>& relay_hosts() const { return relay_hosts_; }
  const std::string& relay_token() const { return relay_token_; }
  const std::string& user_agent() const { return user_agent_; }

  void set_turn_credentials(const std::string& username, const std::string& password) {
    turn_username_ = username;
    turn_password_ = password;
  }
  const std::string& turn_username() const { return turn_username_; }

  // Local addresses to offer host candidates on; empty: every interface
  // but loopback. Loopback addresses count only when named here.
  void set_local_addresses(const std::vector<std::string>& addresses) {
    local_addresses_ = addresses;
  }

  // The relay set-up of one session: the STUN addresses, the session's ICE
  // credentials and one TURN entry: the first relay host at port 3478 over
  // UDP with the TURN user name and password, or an entry without address
  // when there is no relay host. No relay request is sent anywhere and the
  // relay token plays no part.
  PortConfiguration GetPortConfigurations(const std::string& ice_username,
                                          const std::string& ice_password) const;

 private:
  std::string user_agent_;
  uint32_t flags_ = 0;
  std::vector<rtc::SocketAddress> stun_hosts_;
  std::vector<std::string> relay_hosts_;
  std::string relay_token_;
  std::string turn_username_;
  std::string turn_password_;
  std::vector<std::string> local_addresses_;
};

}  // namespace cricket

#endif  // KIT_P2P_PORTALLOCATOR_H_
