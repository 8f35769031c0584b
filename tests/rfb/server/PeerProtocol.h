#ifndef TESTS_RFB_SERVER_PEERPROTOCOL_H
#define TESTS_RFB_SERVER_PEERPROTOCOL_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RawPeer.h"
#include "ServerHarness.h"

// The viewer's side of the protocol for raw-socket tests.
namespace PeerProtocol {

inline std::string u32(uint32_t v)
{
  char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
  return std::string(b, 4);
}

inline std::string refusal(bool oldForm, const std::string &reason)
{
  return (oldForm ? u32(0) : std::string(1, '\0')) + u32(static_cast<uint32_t>(reason.size())) +
         reason;
}

// Reads ServerInit and returns the desktop name; the size and format are checked.
inline std::string readServerInit(RawPeer *peer)
{
  peer->readU16();
  peer->readU16();
  std::string pf = peer->read(16);
  EXPECT_EQ(std::string("\x20\x18\x00\x01\x00\xff\x00\xff\x00\xff\x10\x08\x00", 13),
            pf.substr(0, 13));
  uint32_t length = peer->readU32();
  return peer->read(length);
}

// Reads one FramebufferUpdate of Raw 32-bit rectangles; false when none came.
inline bool readRawUpdate(RawPeer *peer)
{
  std::string header = peer->read(4);
  if (header.size() != 4 || header[0] != 0) {
    return false;
  }
  int count = (static_cast<uint8_t>(header[2]) << 8) | static_cast<uint8_t>(header[3]);
  for (int i = 0; i < count; i++) {
    peer->readU16();
    peer->readU16();
    int w = peer->readU16();
    int h = peer->readU16();
    uint32_t encoding = peer->readU32();
    if (encoding == 0) {
      size_t bytes = static_cast<size_t>(w) * h * 4;
      if (peer->read(bytes).size() != bytes) {
        return false;
      }
    }
  }
  return true;
}

// After the handshake: a full request for a small area is answered with a FramebufferUpdate.
inline bool answersRequests(RawPeer *peer)
{
  peer->send(std::string("\x02\x00\x00\x01", 4) + u32(0)); // SetEncodings: Raw
  peer->send(std::string("\x03\x00\x00\x00\x00\x00\x00\x04\x00\x04", 10));
  return readRawUpdate(peer);
}

// Version 3.8 with security None (or version 3.3), ClientInit; ServerInit read.
inline std::unique_ptr<RawPeer> handshake(ServerHarness *server, const char *peerName = "alice",
                                          bool version33 = false)
{
  std::unique_ptr<RawPeer> peer = server->connect(peerName);
  peer->read(12);
  if (version33) {
    peer->send("RFB 003.003\n");
    peer->readU32();
  } else {
    peer->send("RFB 003.008\n");
    peer->read(3);
    peer->sendU8(1);
    peer->readU32();
  }
  peer->sendU8(0);
  readServerInit(peer.get());
  return peer;
}


} // namespace PeerProtocol

#endif
