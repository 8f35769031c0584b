/*
 * Plays the client's side of an RFB connection byte by byte and checks what the server answers,
 * from the version exchange to input messages. Two tests run tables of cases, each case against a
 * fresh ServerHarness so that nothing carries over: one for versions, security types and refusals,
 * one for messages sent after a finished handshake. Where the connection must survive, a normal
 * update request afterwards proves that the server consumed exactly the bytes of the message and
 * is still in step. The remaining tests cover the desktop name and input after control is granted.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "ServerHarness.h"
#include "PeerProtocol.h"
#include "rfb/server/RfbInitializer.h"

using namespace PeerProtocol;

namespace {

// One conversation up to ClientInit. When securityChoice is not -1, the first three bytes of
// expected are the list of security types and the rest is what follows the choice, so expected
// must then hold at least three bytes.
struct HandshakeCase
{
  const char *name;
  const char *peerName;
  std::string version;
  int securityChoice;   // -1: the server's answer decides nothing more is sent
  std::string expected; // what the server sends after its version, up to ClientInit
  // When false, the server must close the channel after the expected bytes and have made no
  // desktop.
  bool served;
};

} // namespace

TEST(RfbServerHandshake, VersionsSecurityTypesAndRefusals)
{
  const std::string rejected = "Your connection has been rejected";
  // The list 02 01 10 offers two types, 1 (none) and 16 (Tight). Version 3.3 gets a single type as
  // a 32-bit number instead and has no choice to make. After the choice, 3.8 adds a 32-bit result,
  // which 3.7 lacks for these types; Tight first sends two zero counts, for tunnels and
  // authentications. So "3.8 tight" expects three zeros and "3.7 tight" two.
  const std::vector<HandshakeCase> cases = {
    {"3.3", "alice", "RFB 003.003\n", -1, u32(1), true},
    {"3.5 is served as 3.3", "alice", "RFB 003.005\n", -1, u32(1), true},
    {"3.7 none", "alice", "RFB 003.007\n", 1, std::string("\x02\x01\x10", 3), true},
    {"3.8 none", "alice", "RFB 003.008\n", 1, std::string("\x02\x01\x10", 3) + u32(0), true},
    {"3.8 tight", "alice", "RFB 003.008\n", 16,
     std::string("\x02\x01\x10", 3) + u32(0) + u32(0) + u32(0), true},
    {"3.7 tight", "alice", "RFB 003.007\n", 16,
     std::string("\x02\x01\x10", 3) + u32(0) + u32(0), true},
    {"4.1 refused", "alice", "RFB 004.001\n", -1,
     refusal(false, "Unsupported RFB protocol version requested"), false},
    {"malformed version", "alice", "RFB 03.008x\n", -1,
     refusal(false, "Invalid format of the RFB version message"), false},
    {"3.8 non-member", "mallory", "RFB 003.008\n", -1, refusal(false, rejected), false},
    {"3.7 non-member", "mallory", "RFB 003.007\n", -1, refusal(false, rejected), false},
    {"3.3 non-member", "mallory", "RFB 003.003\n", -1, refusal(true, rejected), false},
    {"3.5 non-member in the 3.3 form", "mallory", "RFB 003.005\n", -1, refusal(true, rejected),
     false},
    {"3.8 unknown security type", "alice", "RFB 003.008\n", 2,
     std::string("\x02\x01\x10", 3), false},
  };
  for (const HandshakeCase &c : cases) {
    SCOPED_TRACE(c.name);
    ServerHarness server;
    std::unique_ptr<RawPeer> peer = server.connect(c.peerName);
    ASSERT_EQ("RFB 003.008\n", peer->read(12));
    peer->send(c.version);
    if (c.securityChoice >= 0) {
      // The read is split because the server waits for the choice before it sends the rest. For
      // the unknown type 2 the rest is empty, and the closed channel below is the whole answer.
      ASSERT_EQ(c.expected.substr(0, 3), peer->read(3));
      peer->sendU8(static_cast<uint8_t>(c.securityChoice));
      EXPECT_EQ(c.expected.substr(3), peer->read(c.expected.size() - 3));
    } else {
      EXPECT_EQ(c.expected, peer->read(c.expected.size()));
    }
    if (!c.served) {
      EXPECT_TRUE(peer->closedByServer());
      EXPECT_FALSE(server.manager->hasDesktop());
      continue;
    }
    peer->sendU8(1); // ClientInit, shared
    EXPECT_EQ(RfbInitializer::desktopName(), readServerInit(peer.get()));
    // Only the Tight security type adds capability lists to ServerInit. They must be read to the
    // end, or the next answer would be read from the wrong place.
    if (c.securityChoice == 16) {
      // Capability lists: no server messages, one client message, eight encodings.
      EXPECT_EQ(0, peer->readU16());
      EXPECT_EQ(1, peer->readU16());
      EXPECT_EQ(8, peer->readU16());
      EXPECT_EQ(0, peer->readU16());
      // A record is a 4-byte code, a 4-byte vendor and an 8-byte name. The client message comes
      // first and the eight encodings after it, so record 8 is the last encoding.
      std::string records = peer->read(9 * 16);
      ASSERT_EQ(9u * 16, records.size());
      EXPECT_EQ(std::string("\x00\x00\x00\x98TGHTVD_FREEZ", 16), records.substr(0, 16));
      EXPECT_EQ(std::string("\xff\xff\xff\x21TGHTNEWFBSIZ", 16), records.substr(8 * 16, 16));
    }
    EXPECT_TRUE(answersRequests(peer.get()));
    EXPECT_TRUE(server.manager->hasDesktop());
  }
}

TEST(RfbServerHandshake, DesktopNameIsTheComputersName)
{
  char host[256] = {0};
  // One byte less than the array is offered, so the name stays zero-terminated even when it is
  // cut.
  ASSERT_EQ(0, gethostname(host, sizeof(host) - 1));
  EXPECT_EQ(std::string(host), RfbInitializer::desktopName());
}

namespace {

// One message sent right after the handshake, by a client that has not been given control.
struct MessageCase
{
  const char *name;
  std::string message;
  // When true, the message must also leave no key, pointer or clipboard event on the desktop.
  bool keepsConnection;
};

} // namespace

TEST(RfbServerMessages, MalformedAndUnknownMessages)
{
  // The text has 16 characters, the length that its case announces; the two must change together.
  const std::string secret = "secret-clip-text";
  // The two oversized cut texts send only the header, so the server has to refuse on the length
  // alone; the bound is 4 << 20 = 4194304 bytes. In the pixel formats, the bad shift is 0x28 = 40
  // in a 16-bit pixel, and the colour map case clears the true-colour flag at 16 bits.
  const std::vector<MessageCase> cases = {
    {"cut text of length 0xFFFFFFFF", std::string("\x06\x00\x00\x00", 4) + u32(0xFFFFFFFF),
     false},
    {"cut text just above the bound", std::string("\x06\x00\x00\x00", 4) + u32((4 << 20) + 1),
     false},
    {"cut text consumed", std::string("\x06\x00\x00\x00", 4) + u32(16) + secret, true},
    {"empty cut text", std::string("\x06\x00\x00\x00", 4) + u32(0), true},
    {"type 1", std::string("\x01", 1), false},
    {"type 7", std::string("\x07", 1), false},
    {"type 253", std::string("\xfd", 1), false},
    {"extended type without handler", std::string("\xfc\x00\x00\x01", 4), false},
    {"video freeze accepted", std::string("\x98\x01", 2), true},
    {"pixel format of 24 bits", std::string("\x00\x00\x00\x00\x18\x18\x00\x01", 8) +
                                  std::string("\x00\xff\x00\xff\x00\xff\x10\x08\x00\x00\x00\x00", 12),
     false},
    {"pixel format with a shift outside the pixel",
     std::string("\x00\x00\x00\x00\x10\x10\x00\x01", 8) +
       std::string("\x00\x1f\x00\x3f\x00\x1f\x28\x05\x00\x00\x00\x00", 12),
     false},
    {"colour map with 16 bits", std::string("\x00\x00\x00\x00\x10\x10\x00\x00", 8) +
                                  std::string("\x00\x1f\x00\x3f\x00\x1f\x0b\x05\x00\x00\x00\x00", 12),
     false},
    {"key of a view-only client", std::string("\x04\x01\x00\x00\x12\x34\x56\x78", 8), true},
    {"pointer of a view-only client", std::string("\x05\x01\x00\x10\x00\x10", 6), true},
  };
  for (const MessageCase &c : cases) {
    SCOPED_TRACE(c.name);
    ServerHarness server;
    std::unique_ptr<RawPeer> peer = handshake(&server);
    peer->send(c.message);
    if (c.keepsConnection) {
      // The answer also orders the checks: by the time it arrives the message has been handled, so
      // empty lists mean that it was ignored and not merely late.
      EXPECT_TRUE(answersRequests(peer.get()));
      ASSERT_NE(nullptr, server.desktop());
      EXPECT_TRUE(server.desktop()->keys().empty());
      EXPECT_TRUE(server.desktop()->pointer().empty());
      EXPECT_EQ(0, server.desktop()->clipboardCount());
    } else {
      EXPECT_TRUE(peer->closedByServer());
    }
    // The client and the manager end before the log is read, so that lines written while they shut
    // down are checked too.
    peer.reset();
    server.manager.reset();
    // Key values and clipboard texts never reach the log.
    for (const std::wstring &line : server.logger.lines()) {
      // 305419896 is 0x12345678, the key value of the view-only case, in decimal; the next check
      // looks for it in hexadecimal.
      EXPECT_EQ(std::wstring::npos, line.find(L"305419896")) << std::string(line.begin(), line.end());
      EXPECT_EQ(std::wstring::npos, line.find(L"12345678"));
      EXPECT_EQ(std::wstring::npos, line.find(L"secret-clip"));
    }
  }
}

TEST(RfbServerMessages, InputAfterAGrantReachesTheDesktopInsideTheViewPortOnly)
{
  ServerHarness server;
  std::unique_ptr<RawPeer> peer = handshake(&server);
  ASSERT_TRUE(answersRequests(peer.get()));
  // The peer starts view-only. Control is granted once it is being served, before any input is
  // sent, so the key and the pointer events below all fall under the grant.
  server.manager->setViewOnlyForPeer("alice", false);
  peer->send(std::string("\x04\x01\x00\x00", 4) + u32(0x61));
  peer->send(std::string("\x05\x00\x00\x0a\x00\x0b", 6));       // (10, 11)
  peer->send(std::string("\x05\x00\x01\x40\x00\x0b", 6));       // x = 320: right edge
  peer->send(std::string("\x05\x00\x00\x0a\x00\xc8", 6));       // y = 200: bottom edge
  // The dispatcher handles messages in order: once this is answered, the input was handled.
  peer->send(std::string("\x03\x00\x00\x00\x00\x00\x00\x04\x00\x04", 10));
  // The request is not incremental, so an answer comes even though the picture has not changed.
  ASSERT_TRUE(readRawUpdate(peer.get()));
  auto keys = server.desktop()->keys();
  ASSERT_EQ(1u, keys.size());
  EXPECT_EQ(0x61u, keys[0].first);
  EXPECT_TRUE(keys[0].second);
  auto pointer = server.desktop()->pointer();
  // The view port is 320 x 200, so valid positions end at 319 and 199. The events at x = 320 and y
  // = 200 are dropped, not moved to the edge, and only (10, 11) arrives.
  ASSERT_EQ(1u, pointer.size());
  EXPECT_EQ(std::make_pair(10, 11), pointer[0]);
}
