/*
 * Checks how a socket address is read from text, printed, converted to and from a sockaddr,
 * compared and looked up by name. Each text case goes in through FromString and must come out of
 * ToString unchanged, so one table covers both directions. Refused input is tried on an address
 * that already holds a value, to show that a failed parse does not touch it.
 */
#include "kit/base/socketaddress.h"

#include <gtest/gtest.h>

namespace rtc {
namespace {

TEST(SocketAddressTest, TextRoundTripsForEveryKindOfHost) {
  struct Case {
    const char* text;
    // AF_UNSPEC stands for a host name without an IP; the IsUnresolved check below is derived from
    // it.
    int family;
    const char* hostname;
    const char* ip;
    int port;
  } cases[] = {
      {"127.0.0.1:5222", AF_INET, "", "127.0.0.1", 5222},
      {"[::1]:3478", AF_INET6, "", "::1", 3478},
      {"[2001:db8::7]:0", AF_INET6, "", "2001:db8::7", 0},
      {"xmpp.example.org:5222", AF_UNSPEC, "xmpp.example.org", "", 5222},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SocketAddress a;
    ASSERT_TRUE(a.FromString(c.text));
    EXPECT_EQ(c.family, a.family());
    EXPECT_EQ(c.hostname, a.hostname());
    EXPECT_EQ(c.ip, a.IPAsString());
    EXPECT_EQ(c.port, a.port());
    EXPECT_EQ(c.text, a.ToString());
    EXPECT_EQ(c.family == AF_UNSPEC, a.IsUnresolved());
  }
}

TEST(SocketAddressTest, BadTextIsRefusedAndLeavesTheAddressAlone) {
  SocketAddress a("10.0.0.1", 80);
  // 65536 is one past the largest 16-bit port, and "::1:80" could be read as a bare IPv6 address.
  for (const char* bad : {"", "host", "host:", ":80", "host:65536", "host:-1", "host:8x",
                          "::1:80", "[::1]80", "[::1", "[host]:80", "a:b:c"}) {
    EXPECT_FALSE(a.FromString(bad)) << bad;
  }
  EXPECT_EQ("10.0.0.1:80", a.ToString());
}

TEST(SocketAddressTest, SockAddrRoundTripAndComparison) {
  for (const char* text : {"192.0.2.9:443", "[fe80::1]:443"}) {
    SocketAddress a;
    ASSERT_TRUE(a.FromString(text));
    sockaddr_storage ss;
    socklen_t len = a.ToSockAddr(&ss);
    ASSERT_GT(len, 0u);
    SocketAddress b;
    ASSERT_TRUE(b.FromSockAddr(reinterpret_cast<sockaddr*>(&ss), len));
    EXPECT_EQ(a, b) << text;
  }
  sockaddr_storage ss;
  EXPECT_EQ(0u, SocketAddress("unresolved.example", 1).ToSockAddr(&ss));
  EXPECT_NE(SocketAddress("127.0.0.1", 1), SocketAddress("127.0.0.1", 2));
  EXPECT_LT(SocketAddress("127.0.0.1", 1), SocketAddress("127.0.0.2", 0));
  EXPECT_TRUE(SocketAddress("127.0.0.9", 1).IsLoopbackIP());
  EXPECT_TRUE(SocketAddress("::1", 1).IsLoopbackIP());
  EXPECT_FALSE(SocketAddress("10.0.0.1", 1).IsLoopbackIP());
  EXPECT_TRUE(SocketAddress().IsNil());
  // Cut to 16 bits, 70000 would become 4464; the constructor gives 0 instead.
  EXPECT_EQ(0, SocketAddress("h", 70000).port());
}

TEST(SocketAddressTest, ResolveFindsLocalhostAndReportsUnknownNames) {
  // Starts nonzero, so that the 0 expected below must have been written by Resolve.
  int error = -1;
  std::vector<SocketAddress> found = SocketAddress::Resolve("localhost", 5222, &error);
  EXPECT_EQ(0, error);
  ASSERT_FALSE(found.empty());
  for (const SocketAddress& a : found) {
    EXPECT_TRUE(a.IsLoopbackIP()) << a.ToString();
    EXPECT_EQ("localhost", a.hostname());
    EXPECT_EQ(5222, a.port());
  }
  found = SocketAddress::Resolve("192.0.2.1", 1, &error);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ("192.0.2.1:1", found[0].ToString());
  // The reserved .invalid domain never resolves.
  found = SocketAddress::Resolve("no-such-host.invalid", 1, &error);
  EXPECT_TRUE(found.empty());
  EXPECT_NE(0, error);
}

}  // namespace
}  // namespace rtc
