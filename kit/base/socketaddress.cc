/*
 * Holds an endpoint as a family, raw address bytes in network order, a host name and a port, and
 * converts it to and from text and socket structures. Text hosts go through SetHost, which tries
 * them as IP literals first and otherwise keeps them as names with family AF_UNSPEC. The family
 * then decides which fields count: with an IP, printing and comparison use the bytes and ignore
 * the name. Resolve turns a name into addresses that carry both.
 */
#include "kit/base/socketaddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>

namespace rtc {

SocketAddress::SocketAddress() {}

SocketAddress::SocketAddress(const std::string& host, int port) {
  SetHost(host);
  SetPort(port);
}

void SocketAddress::SetHost(const std::string& host) {
  hostname_.clear();
  family_ = AF_UNSPEC;
  memset(ip_, 0, sizeof(ip_));
  std::string literal = host;
  // Brackets come off only for the parse: "[::1]" is tried as "::1", but text that is no IP is
  // stored as given, brackets included.
  if (literal.size() >= 2 && literal.front() == '[' && literal.back() == ']')
    literal = literal.substr(1, literal.size() - 2);
  if (!SetIPFromText(literal)) hostname_ = host;
}

void SocketAddress::SetPort(int port) { port_ = (port >= 0 && port <= 65535) ? port : 0; }

bool SocketAddress::SetIPFromText(const std::string& text) {
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    family_ = AF_INET;
    memcpy(ip_, &v4, 4);
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    family_ = AF_INET6;
    memcpy(ip_, &v6, 16);
    return true;
  }
  return false;
}

bool SocketAddress::IsNil() const { return family_ == AF_UNSPEC && hostname_.empty(); }

// Covers all of 127.x.x.x but just ::1 for IPv6. A name such as "localhost" gives false, since
// nothing is looked up here.
bool SocketAddress::IsLoopbackIP() const {
  if (family_ == AF_INET) return ip_[0] == 127;
  if (family_ == AF_INET6) {
    static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return memcmp(ip_, kLoopback6, 16) == 0;
  }
  return false;
}

std::string SocketAddress::IPAsString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (family_ == AF_UNSPEC || !inet_ntop(family_, ip_, buf, sizeof(buf))) return "";
  return buf;
}

std::string SocketAddress::ToString() const {
  std::string host;
  if (family_ == AF_INET6) {
    host = "[" + IPAsString() + "]";
  } else if (family_ == AF_INET) {
    host = IPAsString();
  } else {
    host = hostname_;
  }
  return host + ":" + std::to_string(port_);
}

// For "[::1]:5222" the bracket closes at index 4, so the host is "[::1]" and the port text starts
// at index 6. The result is built in a separate object, so a failure leaves this one unchanged.
bool SocketAddress::FromString(const std::string& text) {
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return false;
    host = text.substr(0, close + 1);
    port = text.substr(close + 2);
  } else {
    size_t colon = text.rfind(':');
    // More than one colon without brackets is refused, because "::1:80" does not show where the
    // port begins.
    if (colon == std::string::npos || text.find(':') != colon) return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Five digits at most keep atoi within int range; 99999 still gets through and is caught by the
  // check on the value.
  if (host.empty() || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  int value = atoi(port.c_str());
  if (value > 65535) return false;
  SocketAddress parsed(host, value);
  if (host[0] == '[' && parsed.family_ != AF_INET6) return false;
  *this = parsed;
  return true;
}

socklen_t SocketAddress::ToSockAddr(sockaddr_storage* out) const {
  memset(out, 0, sizeof(*out));
  if (family_ == AF_INET) {
    auto* sin = reinterpret_cast<sockaddr_in*>(out);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(static_cast<uint16_t>(port_));
    memcpy(&sin->sin_addr, ip_, 4);
    return sizeof(sockaddr_in);
  }
  if (family_ == AF_INET6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(out);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(static_cast<uint16_t>(port_));
    memcpy(&sin6->sin6_addr, ip_, 16);
    return sizeof(sockaddr_in6);
  }
  return 0;
}

// Copies the address and port but leaves hostname_ as it was. On false nothing has changed.
bool SocketAddress::FromSockAddr(const sockaddr* addr, socklen_t len) {
  if (addr->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(addr);
    family_ = AF_INET;
    memset(ip_, 0, sizeof(ip_));
    memcpy(ip_, &sin->sin_addr, 4);
    port_ = ntohs(sin->sin_port);
    return true;
  }
  if (addr->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(addr);
    family_ = AF_INET6;
    memcpy(ip_, &sin6->sin6_addr, 16);
    port_ = ntohs(sin6->sin6_port);
    return true;
  }
  return false;
}

std::vector<SocketAddress> SocketAddress::Resolve(const std::string& host, int port,
                                                  int* error) {
  std::vector<SocketAddress> result;
  *error = 0;
  SocketAddress literal(host, port);
  if (!literal.IsUnresolved()) {
    // An empty host is nil, so it returns an empty list with the error still 0.
    if (!literal.IsNil()) result.push_back(literal);
    return result;
  }
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  // Asking for one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    *error = rc;
    return result;
  }
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    SocketAddress addr;
    if (!addr.FromSockAddr(ai->ai_addr, ai->ai_addrlen)) continue;
    addr.hostname_ = host;
    // No service was passed to getaddrinfo, so the port is filled in here, before the duplicate
    // check that compares it.
    addr.SetPort(port);
    if (std::find(result.begin(), result.end(), addr) == result.end()) result.push_back(addr);
  }
  freeaddrinfo(list);
  return result;
}

bool SocketAddress::operator==(const SocketAddress& o) const {
  if (family_ != o.family_ || port_ != o.port_) return false;
  if (family_ == AF_UNSPEC) return hostname_ == o.hostname_;
  return memcmp(ip_, o.ip_, family_ == AF_INET ? 4 : 16) == 0;
}

bool SocketAddress::operator<(const SocketAddress& o) const {
  if (family_ != o.family_) return family_ < o.family_;
  if (family_ == AF_UNSPEC) {
    if (hostname_ != o.hostname_) return hostname_ < o.hostname_;
  } else {
    int c = memcmp(ip_, o.ip_, family_ == AF_INET ? 4 : 16);
    if (c != 0) return c < 0;
  }
  return port_ < o.port_;
}

}  // namespace rtc
