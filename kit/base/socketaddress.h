// A network endpoint: a host name or an IP address (IPv4 or IPv6) and a port.
// A plain value; any thread.
#ifndef KIT_BASE_SOCKETADDRESS_H_
#define KIT_BASE_SOCKETADDRESS_H_

#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>

#include <string>
#include <vector>

namespace rtc {

class SocketAddress {
 public:
  SocketAddress();
  // |host| is an IP literal (dotted IPv4, IPv6 with or without brackets) or
  // a host name, which stays unresolved until Resolve.
  SocketAddress(const std::string& host, int port);

  void SetHost(const std::string& host);
  void SetPort(int port);  // out-of-range ports become 0

  // The host name given, or empty when the address was given as an IP.
  const std::string& hostname() const { return hostname_; }
  int port() const { return port_; }

  // Neither a host name nor an IP.
  bool IsNil() const;
  // A host name without an IP yet.
  bool IsUnresolved() const { return family_ == AF_UNSPEC && !hostname_.empty(); }
  // AF_INET, AF_INET6 or AF_UNSPEC (no IP).
  int family() const { return family_; }
  bool IsLoopbackIP() const;

  // The IP as text ("127.0.0.1", "::1"); empty without an IP.
  std::string IPAsString() const;
  // "host:port", with the IP when there is one and brackets around IPv6:
  // "127.0.0.1:5222", "[::1]:5222", "example.org:5222".
  std::string ToString() const;
  // Reads the form ToString writes; false (and unchanged) on bad text.
  bool FromString(const std::string& text);

  // For the socket calls. ToSockAddr needs an IP; returns the length used,
  // 0 without an IP.
  socklen_t ToSockAddr(sockaddr_storage* out) const;
  bool FromSockAddr(const sockaddr* addr, socklen_t len);

  // Looks |host| up (blocking: call it off the threads that serve events).
  // An IP literal comes back as it is. Returns the addresses in the resolver's
  // order, each with |host| kept as its host name; empty with *error set to
  // the getaddrinfo code when the name is unknown.
  static std::vector<SocketAddress> Resolve(const std::string& host, int port,
                                            int* error);

  bool operator==(const SocketAddress& o) const;
  bool operator!=(const SocketAddress& o) const { return !(*this == o); }
  bool operator<(const SocketAddress& o) const;

 private:
  bool SetIPFromText(const std::string& text);

  std::string hostname_;
  int family_ = AF_UNSPEC;
  uint8_t ip_[16] = {};  // 4 bytes used for IPv4
  int port_ = 0;
};

}  // namespace rtc

#endif  // KIT_BASE_SOCKETADDRESS_H_
