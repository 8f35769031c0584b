/*
 * Builds the configuration that an ICE session gathers candidates with, and answers two questions
 * about such configurations. The allocator copies its current settings into each one, so later
 * setter calls leave those already handed out unchanged. The two free functions read only their
 * arguments and keep no state.
 */
#include "kit/p2p/portallocator.h"

#include <algorithm>

#include "kit/base/logging.h"

namespace cricket {

// Order counts: the same servers listed in another order compare unequal.
bool SameGathering(const PortConfiguration& a, const PortConfiguration& b) {
  auto same_relay = [](const RelayServerConfig& x, const RelayServerConfig& y) {
    return x.type == y.type && x.address == y.address && x.protocol == y.protocol &&
           x.secure == y.secure && x.username == y.username && x.password == y.password;
  };
  // The four-iterator std::equal checks the lengths too, so a shorter relay list is never read
  // past its end.
  return a.stun_servers == b.stun_servers && a.username == b.username &&
         a.password == b.password && a.flags == b.flags &&
         a.local_addresses == b.local_addresses &&
         std::equal(a.relays.begin(), a.relays.end(), b.relays.begin(), b.relays.end(),
                    same_relay);
}

std::vector<rtc::SocketAddress> StunServersToAsk(const PortConfiguration& config) {
  std::vector<rtc::SocketAddress> servers;
  if (config.flags & (PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_UDP))
    return servers;
  // With flags 0x04 no allocation brings back a mapped address, so a STUN server at the relay's
  // address stays in the list.
  const bool relay_on = !(config.flags & PORTALLOCATOR_DISABLE_RELAY);
  for (const rtc::SocketAddress& stun : config.stun_servers) {
    bool is_relay = false;
    for (const RelayServerConfig& relay : config.relays)
      is_relay = is_relay || (relay_on && !relay.address.IsNil() && !relay.username.empty() &&
                            relay.address == stun);
    if (!is_relay)
      servers.push_back(stun);
  }
  return servers;
}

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
  // Added even with a nil address: a non-empty list does not prove there is a relay, so readers
  // test IsNil().
  config.relays.push_back(relay);
  return config;
}

}  // namespace cricket
