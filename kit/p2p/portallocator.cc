#include "kit/p2p/portallocator.h"

#include "kit/base/logging.h"

namespace cricket {

HttpPortAllocator::HttpPortAllocator(const std::string& user_agent)
    : user_agent_(user_agent),
      stun_hosts_{rtc::SocketAddress("127.0.0.1", 19302)},
      relay_hosts_{"127.0.0.1"} {}

HttpPortAllocator::~HttpPortAllocator() {}

PortConfiguration HttpPortAllocator::GetPortConfigurations(
    const std::string& ice_username, const std::string& ice_password) const {
  LOG(LS_INFO) << "HttpPortAllocatorSessionBase::GetPortConfigurations";
  PortConfiguration config;
  config.stun_servers = stun_hosts_;
  config.username = ice_username;
  config.password = ice_password;
  config.flags = flags_;
  config.local_addresses = local_addresses_;
  RelayServerConfig relay;
  if (!relay_hosts_.empty()) {
    relay.address = rtc::SocketAddress(relay_hosts_[0], kTurnPort);
    relay.username = turn_username_;
    relay.password = turn_password_;
  }
  config.relays.push_back(relay);
  return config;
}

}  // namespace cricket
