// The viewer's handshake against a scripted server: version choice, security types None and
// Tight, refusals with reasons and authentication failures.
#include "RecordingAdapter.h"
#include "ScriptedServer.h"
#include "TestTunnel.h"
#include "rfb/common/CapabilityDefs.h"
#include "rfb/viewer/RemoteViewerCore.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Picks what ends the wait and what is checked: the adapter's connected flag, or exactly one
// message in its authErrors or its errors list.
enum class Outcome { Connected, AuthError, Error };

struct HandshakeCase
{
  const char *name;
  const char *serverVersion;
  const char *expectedAnswer;  // null: the viewer must not answer
  // Runs after the version exchange; returns false when the viewer's bytes were wrong.
  std::function<bool(ScriptedPeer &)> security;
  Outcome outcome;
  // Null for Connected cases, where it is not read.
  const wchar_t *message;  // expected error text
};

// Sends the capability's fixed-size wire form without a count. Callers announce the number of
// capabilities first.
void sendCapability(ScriptedPeer &peer, const RfbCapabilityInfo &info)
{
  uint8_t bytes[RfbCapabilityInfo::WIRE_SIZE];
  info.toBytes(bytes);
  peer.send(std::vector<uint8_t>(bytes, bytes + sizeof(bytes)));
}

// After the security step: ClientInit, ServerInit, and the first messages of the viewer.
bool finishInit(ScriptedPeer &peer, bool tight)
{
  std::vector<uint8_t> clientInit = peer.expect(1);
  // The single byte is the shared flag, 0 because the test starts the core with false.
  if (clientInit != std::vector<uint8_t>{0}) {
    return false;
  }
  peer.serverInit(8, 4);
  // Tight extends ServerInit with three counts and padding: 0 server messages, 1 client message, 8
  // encodings. The two loops must send exactly that many capabilities, or the viewer would lose
  // its place in the stream.
  if (tight) {
    peer.u16(0);
    peer.u16(1);
    peer.u16(8);
    peer.u16(0);
    for (const auto &cap : CapabilityDefs::clientMessageCapabilities()) {
      sendCapability(peer, cap);
    }
    for (const auto &cap : CapabilityDefs::encodingCapabilities()) {
      sendCapability(peer, cap);
    }
  }
  std::vector<int32_t> encodings = peer.readSetEncodings();
  // The comparison covers order as well as content, so a change in the viewer's encoding
  // preference fails here too.
  std::vector<int32_t> expected = {7, 1, 16, 5, 2, 0, -223, -224, -232, -239};
  if (encodings != expected) {
    return false;
  }
  return peer.readUpdateRequest() == std::vector<int>{0, 0, 0, 8, 4};
}

bool expectChoice(ScriptedPeer &peer, uint8_t type)
{
  return peer.expect(1) == std::vector<uint8_t>{type};
}

// Up to 3.3 the server dictates one security type as a 32-bit number. From 3.7 it sends a count
// byte and a list, and the viewer answers with its choice. With 3.8 a SecurityResult follows even
// for None, and failures carry a reason as a length and text.
const HandshakeCase kCases[] = {
  {"v33_none", "RFB 003.003\n", "RFB 003.003\n",
   [](ScriptedPeer &p) { p.u32(1); return finishInit(p, false); }, Outcome::Connected, nullptr},
  {"v35_answered_as_33", "RFB 003.005\n", "RFB 003.003\n",
   [](ScriptedPeer &p) { p.u32(1); return finishInit(p, false); }, Outcome::Connected, nullptr},
  {"v37_none_reads_no_result", "RFB 003.007\n", "RFB 003.007\n",
   [](ScriptedPeer &p) {
     p.send(std::vector<uint8_t>{1, 1});
     return expectChoice(p, 1) && finishInit(p, false);
   },
   Outcome::Connected, nullptr},
  {"v38_none_reads_result", "RFB 003.008\n", "RFB 003.008\n",
   [](ScriptedPeer &p) {
     p.send(std::vector<uint8_t>{1, 1});
     if (!expectChoice(p, 1)) return false;
     p.u32(0);
     return finishInit(p, false);
   },
   Outcome::Connected, nullptr},
  {"v41_answered_as_38_tight", "RFB 004.001\n", "RFB 003.008\n",
   [](ScriptedPeer &p) {
     // Two types are on offer, 1 (None) and 16 (Tight). The viewer must pick 16 although None
     // comes first.
     p.send(std::vector<uint8_t>{2, 1, 16});
     if (!expectChoice(p, 16)) return false;
     p.u32(0);  // tunnels
     p.u32(0);  // authentication: none
     p.u32(0);  // SecurityResult
     return finishInit(p, true);
   },
   Outcome::Connected, nullptr},
  {"v37_tight_with_default_tunnel", "RFB 003.007\n", "RFB 003.007\n",
   [](ScriptedPeer &p) {
     p.send(std::vector<uint8_t>{1, 16});
     if (!expectChoice(p, 16)) return false;
     // One tunnel is on offer, so the viewer must answer with its four-byte code, here 0. With a
     // tunnel count of 0, as in the case above, it sends no answer.
     p.u32(1);
     sendCapability(p, RfbCapabilityInfo(0, "TGHT", "NOTUNNEL"));
     if (p.expect(4) != std::vector<uint8_t>{0, 0, 0, 0}) return false;
     p.u32(0);  // no authentication, and 3.7 sends no SecurityResult for None
     return finishInit(p, true);
   },
   Outcome::Connected, nullptr},
  {"v32_refused", "RFB 003.002\n", nullptr, [](ScriptedPeer &) { return true; }, Outcome::Error,
   L"Unsupported protocol: RFB 003.002"},
  {"malformed_version", "RFB 03.0008\n", nullptr, [](ScriptedPeer &) { return true; },
   Outcome::Error, L"Unsupported protocol: RFB 03.0008"},
  {"v33_refused", "RFB 003.003\n", "RFB 003.003\n",
   [](ScriptedPeer &p) { p.u32(0); return true; }, Outcome::AuthError,
   L"Authentication failure"},
  {"v37_refused", "RFB 003.007\n", "RFB 003.007\n",
   [](ScriptedPeer &p) { p.u8(0); return true; }, Outcome::AuthError, L"Authentication failure"},
  {"v38_refused_with_reason", "RFB 003.008\n", "RFB 003.008\n",
   [](ScriptedPeer &p) {
     // A count of zero types means refusal. The reason follows directly: its length, 33, then
     // exactly 33 characters.
     p.u8(0);
     p.u32(33);
     p.send(std::string("Your connection has been rejected"));
     return true;
   },
   Outcome::AuthError, L"Authentication reason: Your connection has been rejected"},
  {"v38_authentication_failed", "RFB 003.008\n", "RFB 003.008\n",
   [](ScriptedPeer &p) {
     p.send(std::vector<uint8_t>{1, 1});
     if (!expectChoice(p, 1)) return false;
     // A nonzero SecurityResult is a failure, here followed by a reason of 6 characters.
     p.u32(1);
     p.u32(6);
     p.send(std::string("denied"));
     return true;
   },
   Outcome::AuthError, L"Authentication reason: denied"},
  {"v38_tight_result_failed", "RFB 003.008\n", "RFB 003.008\n",
   [](ScriptedPeer &p) {
     p.send(std::vector<uint8_t>{2, 1, 16});
     if (!expectChoice(p, 16)) return false;
     // No tunnels and no authentication types, so the viewer sends nothing more before the failed
     // result and its 3-character reason.
     p.u32(0);
     p.u32(0);
     p.u32(1);
     p.u32(3);
     p.send(std::string("bad"));
     return true;
   },
   Outcome::AuthError, L"Authentication reason: bad"},
  {"only_vnc_authentication", "RFB 003.008\n", "RFB 003.008\n",
   [](ScriptedPeer &p) { p.send(std::vector<uint8_t>{1, 2}); return true; }, Outcome::Error,
   L"No security types supported. Server sent security types, but we do not support any of "
   L"their."},
  {"v33_vnc_authentication", "RFB 003.003\n", "RFB 003.003\n",
   [](ScriptedPeer &p) { p.u32(2); return true; }, Outcome::AuthError,
   L"Isn't exist authentication handler for selected type of authentication"},
  {"tight_tunnel_without_default", "RFB 003.008\n", "RFB 003.008\n",
   [](ScriptedPeer &p) {
     p.send(std::vector<uint8_t>{1, 16});
     if (!expectChoice(p, 16)) return false;
     p.u32(1);
     // The only tunnel has code 1, not the default 0. The script ends without reading a reply,
     // since the viewer is to give up at this point.
     sendCapability(p, RfbCapabilityInfo(1, "SICR", "SCHANNEL"));
     return true;
   },
   Outcome::Error, L"Viewer support only default tunneling tight-authentication"},
  {"tight_vnc_authentication_only", "RFB 003.008\n", "RFB 003.008\n",
   [](ScriptedPeer &p) {
     p.send(std::vector<uint8_t>{1, 16});
     if (!expectChoice(p, 16)) return false;
     // No tunnels, then a single authentication type, 2, which the viewer has to turn down.
     p.u32(0);
     p.u32(1);
     sendCapability(p, RfbCapabilityInfo(2, "STDV", "VNCAUTH_"));
     return true;
   },
   Outcome::Error,
   L"No security types supported. Server sent security types, but we do not support any of "
   L"their."},
};

class HandshakeTest : public ::testing::TestWithParam<HandshakeCase>
{
};

// Plays one case: the server runs the script while the core connects to it, then the script's
// verdict and the adapter's records are checked.
TEST_P(HandshakeTest, FollowsTheServer)
{
  const HandshakeCase &c = GetParam();
  bool scriptOk = false;
  std::string answer;
  ScriptedServer server([&](ScriptedPeer &peer) {
    peer.send(std::string(c.serverVersion));
    if (c.expectedAnswer == nullptr) {
      scriptOk = true;
      return;
    }
    answer = peer.expectText(12);
    // The security step runs only after the right version answer, because a viewer that chose
    // another version would expect different messages.
    scriptOk = answer == c.expectedAnswer && c.security(peer);
  });
  TestTunnel tunnel(server.port());
  RecordingAdapter adapter;
  {
    RemoteViewerCore core(&tunnel, nullptr);
    StringStorage peer(L"peer");
    core.start(&peer, &adapter, false);
    if (c.outcome == Outcome::Connected) {
      EXPECT_TRUE(adapter.waitFor([&] { return adapter.connected; }));
    } else {
      EXPECT_TRUE(adapter.waitFor([&] { return adapter.ended(); }));
    }
    // The script must finish before the core stops. After connecting, the viewer still has
    // encodings and an update request to send, which finishInit reads.
    EXPECT_TRUE(server.waitScript());
    core.stop();
    // The script writes scriptOk and answer through references, so they are read only after the
    // join.
    server.join();
  }
  EXPECT_TRUE(scriptOk) << "viewer answered " << answer;
  std::lock_guard<std::mutex> lock(adapter.mutex);
  switch (c.outcome) {
  case Outcome::Connected:
    EXPECT_TRUE(adapter.connected);
    EXPECT_TRUE(adapter.errors.empty());
    EXPECT_TRUE(adapter.authErrors.empty());
    break;
  case Outcome::AuthError:
    // ASSERT rather than EXPECT, because the next line indexes the first element.
    ASSERT_EQ(1u, adapter.authErrors.size());
    EXPECT_EQ(c.message, adapter.authErrors[0]);
    EXPECT_FALSE(adapter.connected);
    break;
  case Outcome::Error:
    ASSERT_EQ(1u, adapter.errors.size());
    EXPECT_EQ(c.message, adapter.errors[0]);
    EXPECT_FALSE(adapter.connected);
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HandshakeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HandshakeCase> &info) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // table and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

}
