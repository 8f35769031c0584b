// Two call clients of one room, each with the GStreamer media engine on its
// test devices (a tone, the counting test pattern, a recording sink), place
// and answer a call through the testbed's XMPP server: each hears the other's
// tone and gets the other's pictures, once over loopback host candidates and
// once relayed by the TURN server only; hanging up ends both sides' media.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/media/mediadevices.h"
#include "kit/media/mediaengine.h"
#include "kit/p2p/callsessionclient.h"
#include "kit/p2p/portallocator.h"
#include "kit/p2p/sessionmanager.h"
#include "tests/kit/media/mediaprobes.h"
#include "tests/support/GLibQuarkBlock.h"
#include "tests/support/PrivatePulseAudio.h"
#include "tests/vncjingle/tunnelpeer.h"

namespace {

using media_probes::WaitFor;

const bool kQuarkBlockIgnored = testing_support::IgnoreGLibQuarkBlock();

const uint32_t kHostOnly =
    cricket::PORTALLOCATOR_DISABLE_STUN | cricket::PORTALLOCATOR_DISABLE_RELAY;
const uint32_t kRelayOnly = cricket::PORTALLOCATOR_DISABLE_UDP;

class CallClientMediaTest : public ::testing::Test {
 protected:
  struct Side {
    std::unique_ptr<TunnelPeer> peer;
    int tone_hz = 0;
    cricket::MediaEngine* engine = nullptr;  // the call client's, on its worker
    std::shared_ptr<cricket::AudioRecording> heard;
    std::shared_ptr<media_probes::FrameLog> frames;
    std::string sid;
  };

  CallClientMediaTest() : pulse_({"speaker"}) {}

  void SetUp() override {
    ASSERT_TRUE(kQuarkBlockIgnored);
    REQUIRE_TESTBED(info_);
    ASSERT_TRUE(pulse_.ready()) << pulse_.log();
  }
  void TearDown() override {
    for (Side& s : sides_) s.peer.reset();
  }

  // Logs |user| in and starts its room media with an engine on the test
  // devices; the answering side accepts calls by itself.
  void Join(Side* s, const std::string& user, int tone_hz, bool answers, uint32_t flags) {
    s->tone_hz = tone_hz;
    s->peer.reset(new TunnelPeer(info_, user));
    s->peer->set_configure([s, answers](CallClient* c) {
      c->set_call_media_factory([s](rtc::Thread* worker) {
        cricket::MediaEngine::Options options;
        options.capture_width = 320;
        options.capture_height = 240;
        options.tone_hz = s->tone_hz;
        std::unique_ptr<cricket::MediaEngine> engine(new cricket::MediaEngine(worker, options));
        engine->SetDevices(cricket::kTestToneDevice, cricket::kTestRecorderDevice,
                           cricket::kTestCameraDevice);
        s->engine = engine.get();
        s->heard = engine->recording();
        return std::unique_ptr<cricket::CallMedia>(std::move(engine));
      });
      c->set_auto_accept(answers);
    });
    ASSERT_TRUE(s->peer->Login()) << user;
    s->peer->InitMedia(flags);
    ASSERT_NE(nullptr, s->engine);
    s->peer->On<void>([&] { s->peer->call()->UnmuteCall(); });
  }

  // Waits until the side's call has a session with running media; then
  // gives it the camera and renders the peer's picture.
  void StartVideo(Side* s) {
    CallClient* c = s->peer->call();
    ASSERT_TRUE(WaitFor([&] {
      return s->peer->On<bool>([&] {
        cricket::Call* call = c->call();
        if (!call) return false;
        std::vector<cricket::Session*> sessions = c->CallSessions(call->id());
        if (sessions.empty() || !call->HasMedia(sessions.front())) return false;
        s->sid = sessions.front()->id();
        return true;
      });
    }, 30));
    std::unique_ptr<media_probes::CountingRenderer> renderer(new media_probes::CountingRenderer);
    s->frames = renderer->log();
    ASSERT_TRUE(s->peer->On<bool>([&] {
      cricket::Call* call = c->call();
      cricket::Session* session = c->CallSessions(call->id()).front();
      uint32_t remote_video = 0;
      for (const cricket::NegotiatedContent& content : call->NegotiatedContents(session))
        if (content.media == cricket::CN_VIDEO) remote_video = content.remote_ssrcs.at(0);
      c->SetCapturerForUser(std::string());
      return remote_video != 0 &&
             c->AddStaticRenderedView(s->sid, remote_video, std::move(renderer));
    }));
  }

  // a calls b; both hear and see each other; a hangs up.
  void CallAndHangUp(uint32_t flags, const char* a_user, const char* b_user,
                     const std::string& pair_type) {
    Side* a = &sides_[0];
    Side* b = &sides_[1];
    Join(a, a_user, 440, false, flags);
    Join(b, b_user, 1000, true, flags);
    ASSERT_FALSE(HasFailure());
    const std::string a_jid = a->peer->jid(), b_jid = b->peer->jid();
    a->peer->On<void>([&] { a->peer->call()->AddMember(b_jid, nullptr); });
    b->peer->On<void>([&] { b->peer->call()->AddMember(a_jid, nullptr); });
    cricket::CallOptions options;
    options.has_video = true;
    ASSERT_TRUE(a->peer->On<bool>([&] { return a->peer->call()->PlaceCall(b_jid, options); }));
    StartVideo(a);
    StartVideo(b);
    ASSERT_FALSE(HasFailure());

    for (Side* s : {a, b}) {
      const Side* other = s == a ? b : a;
      SCOPED_TRACE(s->peer->user());
      EXPECT_TRUE(WaitFor([&] {
        return media_probes::Hears(*s->heard, other->tone_hz, s->tone_hz);
      }, 20));
    }
    for (Side* s : {a, b}) {
      SCOPED_TRACE(s->peer->user());
      media_probes::ExpectFramesInOrder(s->frames.get());
      // The report names the peer by full JID, with the pair the audio took.
      const std::string peer = s == a ? b_jid : a_jid;
      EXPECT_TRUE(s->peer->WaitForCallReports([&](const std::vector<TunnelPeer::CallReport>& r) {
        for (const TunnelPeer::CallReport& x : r)
          if (x.jid == peer && x.connected &&
              x.text.find(":" + pair_type + ":udp:") != std::string::npos)
            return true;
        return false;
      }, 10));
    }

    // Hanging up ends the media on both sides: the session leaves both
    // engines, and its renderer, detached first, is deleted.
    a->peer->On<void>([&] { a->peer->call()->HangupCall(std::string()); });
    for (Side* s : {a, b}) {
      SCOPED_TRACE(s->peer->user());
      EXPECT_TRUE(WaitFor([&] { return !s->engine->HasSession(s->sid); }, 10));
      EXPECT_TRUE(WaitFor([&] { return s->frames.use_count() == 1; }, 10));
      EXPECT_TRUE(WaitFor([&] {
        return s->peer->On<bool>([&] { return s->peer->call()->call() == nullptr; });
      }, 10));
    }
  }

  testing_support::TestbedInfo info_;
  testing_support::PrivatePulseAudio pulse_;
  Side sides_[2];
};

TEST_F(CallClientMediaTest, HostCandidatesCarryBothTonesAndPictures) {
  CallAndHangUp(kHostOnly, "user67", "user68", "host");
}

TEST_F(CallClientMediaTest, RelayOnlyCarriesBothTonesAndPicturesThroughTheTurnServer) {
  CallAndHangUp(kRelayOnly, "user69", "user70", "relay");
}

}  // namespace
