// Audio/video calls between testbed accounts through the real XMPP server:
// the Jingle exchange, the sessions' transports on loopback host candidates,
// and a recording media engine in place of the real one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kit/base/fakeclock.h"
#include "kit/base/timeutils.h"
#include "kit/p2p/callsessionclient.h"
#include "kit/p2p/portallocator.h"
#include "kit/p2p/rtpdescription.h"
#include "kit/p2p/sessionmanager.h"
#include "kit/xmpp/xmppclient.h"
#include "tests/vncjingle/recordingmedia.h"
#include "tests/vncjingle/tunnelpeer.h"

namespace {

const uint32_t kHostOnly =
    cricket::PORTALLOCATOR_DISABLE_STUN | cricket::PORTALLOCATOR_DISABLE_RELAY;
typedef RecordingMedia::Record Record;
typedef TunnelPeer::CallReport CallReport;

// Counts the frames it gets; its counter outlives it.
class CountingRenderer : public cricket::VideoRenderer {
 public:
  explicit CountingRenderer(std::shared_ptr<std::atomic<int>> frames) : frames_(frames) {}
  bool SetSize(int, int, int) override { return true; }
  bool RenderFrame(const cricket::VideoFrame*) override {
    ++*frames_;
    return true;
  }

 private:
  std::shared_ptr<std::atomic<int>> frames_;
};

// Keeps the Jingle stanzas a session manager sends.
class Outgoing : public sigslot::has_slots<> {
 public:
  void OnMessage(cricket::SessionManager*, const buzz::XmlElement* stanza) {
    std::lock_guard<std::mutex> lock(mutex_);
    stanzas_.push_back(stanza->Str());
  }
  // Waits for a sent stanza that contains every piece.
  bool WaitFor(const std::vector<std::string>& pieces, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& s : stanzas_) {
          bool all = true;
          for (const std::string& p : pieces) all = all && s.find(p) != std::string::npos;
          if (all) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> stanzas_;
};

// The tests of this file share their three accounts (a second login would
// force the first offline): a test holds this lock of the testbed's run
// folder from its first login until its last logout, so that parallel ctest
// runs take turns.
class AccountLock {
 public:
  void Take(const std::string& folder) {
    fd_ = open((folder + "/call-accounts.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~AccountLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
};

class CallTest : public ::testing::Test {
 protected:
  struct Party {
    std::unique_ptr<TunnelPeer> peer;
    std::shared_ptr<Record> media;
  };

  void SetUp() override {
    REQUIRE_TESTBED(info_);
    lock_.Take(info_.value("TESTBED_DIR"));
  }

  // Logs |user| in and starts its room media with a recording engine.
  Party* Join(const std::string& user, bool auto_accept, bool multisession = true) {
    parties_.emplace_back(new Party);
    Party* p = parties_.back().get();
    p->peer.reset(new TunnelPeer(info_, user));
    p->media = std::make_shared<Record>();
    std::shared_ptr<Record> media = p->media;
    p->peer->set_configure([media, auto_accept, multisession](CallClient* c) {
      c->set_call_media(std::unique_ptr<cricket::CallMedia>(new RecordingMedia(media, "media-worker")));
      c->set_auto_accept(auto_accept);
      c->set_multisession(multisession);
    });
    // Without a session there is nothing to call from: the test ends here (gtest reports the
    // exception as the test's failure).
    if (!p->peer->Login())
      throw std::runtime_error("login of " + user + " failed");
    p->peer->InitMedia(kHostOnly);
    return p;
  }

  static void AddMember(Party* to, const std::string& jid) {
    to->peer->On<void>([&] { to->peer->call()->AddMember(jid, to); });
  }
  static void Befriend(Party* a, Party* b) {
    AddMember(a, b->peer->jid());
    AddMember(b, a->peer->jid());
  }

  static bool Place(Party* from, Party* to, bool video = true) {
    cricket::CallOptions options;
    options.has_video = video;
    const std::string jid = to->peer->jid();
    return from->peer->On<bool>([&] { return from->peer->call()->PlaceCall(jid, options); });
  }

  // Waits until |done| holds on the party's signalling thread.
  static bool Until(Party* p, const std::function<bool()>& done, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!p->peer->On<bool>(done)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Waits until what the party's signalling thread has queued, due delayed
  // messages included, has run (twice: a message that fell due joins the
  // queue behind a task posted before it was looked at).
  static void Settle(Party* p) {
    for (int i = 0; i < 2; ++i) {
      std::promise<void> done;
      p->peer->thread()->PostTask([&done] { done.set_value(); });
      done.get_future().wait();
    }
  }
  static size_t Sessions(Party* p) {
    return p->peer->On<size_t>([p] { return p->peer->call()->session_manager()->session_count(); });
  }
  static size_t Added(Party* p) {
    std::lock_guard<std::mutex> lock(p->media->mutex);
    return p->media->added.size();
  }
  static cricket::MediaSessionParams AddedAt(Party* p, size_t i) {
    std::lock_guard<std::mutex> lock(p->media->mutex);
    return p->media->added.at(i);
  }
  static bool Removed(Party* p, const std::string& sid) {
    std::lock_guard<std::mutex> lock(p->media->mutex);
    for (const std::string& r : p->media->removed)
      if (r == sid) return true;
    return false;
  }
  // The last mute state the engine got for the session (waiting for the
  // first one).
  static bool LastMute(Party* p, const std::string& sid) {
    EXPECT_TRUE(p->media->WaitFor([&] { return !p->media->mutes[sid].empty(); }, 10));
    std::lock_guard<std::mutex> lock(p->media->mutex);
    const std::vector<bool>& m = p->media->mutes[sid];
    return !m.empty() && m.back();
  }
  static bool HasReport(const std::vector<CallReport>& reports, size_t from,
                        const std::string& jid, bool connected) {
    for (size_t i = from; i < reports.size(); ++i)
      if (reports[i].jid == jid && reports[i].connected == connected) return true;
    return false;
  }
  static bool WaitReport(Party* p, const std::string& jid, bool connected, size_t from = 0,
                         int seconds = 30) {
    return p->peer->WaitForCallReports(
        [&](const std::vector<CallReport>& r) { return HasReport(r, from, jid, connected); },
        seconds);
  }
  // Waits until each of the |components| of the session with |jid| (RTP and
  // RTCP of each content's datagram channel) has reported itself writable:
  // no later report of that session is still under way.
  static bool WaitAllWritable(Party* p, const std::string& jid, size_t components) {
    return p->peer->WaitForCallReports(
        [&](const std::vector<CallReport>& r) {
          size_t n = 0;
          for (const CallReport& x : r) n += x.jid == jid && x.connected;
          return n >= components;
        },
        30);
  }
  // Every report from |from| on names |jid|.
  static void ExpectOnlyFor(Party* p, size_t from, const std::string& jid) {
    std::vector<CallReport> reports = p->peer->call_reports();
    for (size_t i = from; i < reports.size(); ++i)
      EXPECT_EQ(jid, reports[i].jid) << "report " << i << " of " << p->peer->user();
  }

  testing_support::TestbedInfo info_;
  AccountLock lock_;  // released after the parties have logged out
  Outgoing outgoing_;  // outlives the parties' session managers
  std::vector<std::unique_ptr<Party>> parties_;
};

// The Jingle exchange (initiate with audio and video, accept) reaches both
// engines with matching payload types and SSRCs; the controls reach the
// engine on its worker thread; hanging up ends the session on both sides.
TEST_F(CallTest, PlacedCallIsAnsweredControlledAndHungUp) {
  Party* a = Join("user10", false);
  Party* b = Join("user11", true);
  ASSERT_FALSE(HasFailure());
  Befriend(a, b);
  const std::string a_jid = a->peer->jid(), b_jid = b->peer->jid();
  CallClient* ac = a->peer->call();

  // Unmuted before any call: the flag holds for the call placed later.
  a->peer->On<void>([&] { ac->UnmuteCall(); });
  EXPECT_FALSE(a->peer->On<bool>([&] { return ac->muted(); }));

  ASSERT_TRUE(Place(a, b));
  ASSERT_TRUE(a->media->WaitFor([&] { return a->media->added.size() == 1; }, 30));
  ASSERT_TRUE(b->media->WaitFor([&] { return b->media->added.size() == 1; }, 30));
  cricket::MediaSessionParams pa = AddedAt(a, 0), pb = AddedAt(b, 0);
  const std::string sid = pa.session_id;
  EXPECT_EQ(sid, pb.session_id);
  EXPECT_EQ(b_jid, pa.remote_jid);
  EXPECT_EQ(a_jid, pb.remote_jid);
  EXPECT_TRUE(pa.initiator);
  EXPECT_FALSE(pb.initiator);
  ASSERT_EQ(2u, pa.contents.size());
  ASSERT_EQ(2u, pb.contents.size());
  const cricket::RtpCodec codecs[] = {cricket::OpusCodec(), cricket::Vp8Codec()};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(pa.contents[i].name);
    EXPECT_EQ(i == 0 ? "audio" : "video", pa.contents[i].name);
    EXPECT_EQ(pa.contents[i].name, pb.contents[i].name);
    EXPECT_EQ(std::vector<cricket::RtpCodec>{codecs[i]}, pa.contents[i].codecs);
    EXPECT_EQ(pa.contents[i].codecs, pb.contents[i].codecs);
    ASSERT_EQ(1u, pa.contents[i].local_ssrcs.size());
    ASSERT_EQ(1u, pb.contents[i].local_ssrcs.size());
    EXPECT_NE(0u, pa.contents[i].local_ssrcs[0]);
    EXPECT_EQ(pa.contents[i].local_ssrcs, pb.contents[i].remote_ssrcs);
    EXPECT_EQ(pa.contents[i].remote_ssrcs, pb.contents[i].local_ssrcs);
  }
  EXPECT_NE(pa.contents[0].local_ssrcs, pa.contents[1].local_ssrcs);
  EXPECT_FALSE(LastMute(a, sid));  // unmuted before the call
  EXPECT_TRUE(LastMute(b, sid));   // muted, as every room starts

  // Each side's transport became writable: reported for the peer.
  EXPECT_TRUE(WaitReport(a, b_jid, true));
  EXPECT_TRUE(WaitReport(b, a_jid, true));

  // Mute, camera, a renderer, devices and levels.
  a->peer->On<void>([&] { ac->MuteCall(); });
  EXPECT_TRUE(LastMute(a, sid));
  const std::string camera = sid + ":" + std::to_string(pa.contents[1].local_ssrcs[0]);
  a->peer->On<void>([&] { ac->SetCapturerForUser(std::string()); });     // all
  a->peer->On<void>([&] { ac->UpdateCapturerForUser(std::string()); });  // none
  a->peer->On<void>([&] { ac->SetCapturerForUser(b_jid); });
  a->peer->On<void>([&] { ac->SetCapturerForUser("user11@" + buzz::Jid(b_jid).domain() + "/x"); });
  {
    std::lock_guard<std::mutex> lock(a->media->mutex);
    const std::vector<std::pair<std::string, bool>> cameras = {
        {camera, true}, {camera, false}, {camera, true}};
    EXPECT_EQ(cameras, a->media->cameras);  // nothing for a user without a session
  }
  auto frames = std::make_shared<std::atomic<int>>(0);
  const uint32_t remote_video = pa.contents[1].remote_ssrcs[0];
  EXPECT_TRUE(a->peer->On<bool>([&] {
    return ac->AddStaticRenderedView(
        sid, remote_video, std::unique_ptr<cricket::VideoRenderer>(new CountingRenderer(frames)));
  }));
  a->peer->On<void>([&] { ac->SetSpeakerVolume(64); });
  EXPECT_GT(frames->load(), 0);
  // Detached on the worker before it is deleted: the frames that go on
  // flowing reach no deleted renderer (ASan would see them).
  a->peer->On<void>([&] { ac->DestroyRenderers(); });
  const int seen = frames->load();
  {
    std::lock_guard<std::mutex> lock(a->media->mutex);
    EXPECT_TRUE(a->media->renderers.empty());
  }
  {
    std::lock_guard<std::mutex> lock(a->media->mutex);
    a->media->refused_devices.insert("gone");
  }
  EXPECT_FALSE(a->peer->On<bool>([&] { return ac->SetAudioInputDevice("gone"); }));
  // The stored input is applied again with the output, and fails again.
  EXPECT_FALSE(a->peer->On<bool>([&] { return ac->SetAudioOutputDevice("speaker"); }));
  EXPECT_TRUE(a->peer->On<bool>([&] { return ac->SetAudioInputDevice("mic.left"); }));
  EXPECT_TRUE(a->peer->On<bool>([&] { return ac->SetMicVolume(200); }));
  std::vector<std::string> names;
  EXPECT_TRUE(a->peer->On<bool>([&] { return ac->GetAudioInputDevices(&names); }));
  EXPECT_EQ(2u, names.size());
  EXPECT_FALSE(a->peer->On<bool>([&] { return ac->GetVideoCaptureDevices(&names); }));
  EXPECT_TRUE(names.empty());
  {
    std::lock_guard<std::mutex> lock(a->media->mutex);
    const std::vector<std::pair<std::string, std::string>> devices = {
        {"gone", ""}, {"gone", "speaker"}, {"mic.left", "speaker"}};
    EXPECT_EQ(devices, a->media->audio_devices);
    EXPECT_EQ(std::vector<int>{200}, a->media->mic_volumes);
    EXPECT_EQ(std::vector<int>{64}, a->media->speaker_volumes);
  }
  EXPECT_EQ(seen, frames->load());

  // The capture format reaches the engine on its worker, which may refuse it.
  const cricket::VideoFormat wide(1000, 700), flat(800, 0);
  EXPECT_TRUE(a->peer->On<bool>([&] { return ac->SetCaptureFormat(wide); }));
  {
    std::lock_guard<std::mutex> lock(a->media->mutex);
    a->media->refuse_capture_formats = true;
  }
  EXPECT_FALSE(a->peer->On<bool>([&] { return ac->SetCaptureFormat(flat); }));
  {
    std::lock_guard<std::mutex> lock(a->media->mutex);
    EXPECT_EQ((std::vector<cricket::VideoFormat>{wide, flat}), a->media->capture_formats);
  }

  // Hanging up everything: both engines drop the session, both sides report
  // the end for the peer, and everything is gone.
  const size_t ra = a->peer->call_reports().size(), rb = b->peer->call_reports().size();
  a->peer->On<void>([&] { ac->HangupCall(std::string()); });
  EXPECT_TRUE(WaitReport(a, b_jid, false, ra));
  EXPECT_TRUE(WaitReport(b, a_jid, false, rb));
  EXPECT_TRUE(Removed(a, sid));
  EXPECT_TRUE(b->media->WaitFor([&] { return !b->media->removed.empty(); }, 10));
  EXPECT_TRUE(Until(a, [&] { return Sessions(a) == 0 && !ac->call(); }));
  EXPECT_TRUE(Until(b, [&] { return Sessions(b) == 0 && !b->peer->call()->call(); }));
  ExpectOnlyFor(a, ra, b_jid);
  ExpectOnlyFor(b, rb, a_jid);
  for (Party* p : {a, b}) {
    std::lock_guard<std::mutex> lock(p->media->mutex);
    EXPECT_EQ(0, p->media->calls_off_the_worker);
  }
}

// Two peers in one call; one of them leaves the room: its session ends, it
// alone is reported (the end, then the transport's break), never after; the
// other goes on until it is hung up by JID.
TEST_F(CallTest, PeerLeavingEndsItsSessionOnly) {
  Party* a = Join("user10", false);
  Party* b = Join("user11", true);
  Party* c = Join("user14", true);
  ASSERT_FALSE(HasFailure());
  Befriend(a, b);
  Befriend(a, c);
  const std::string b_jid = b->peer->jid(), c_jid = c->peer->jid();
  CallClient* ac = a->peer->call();
  ASSERT_TRUE(Place(a, b, false));
  ASSERT_TRUE(Place(a, c, false));
  ASSERT_TRUE(a->media->WaitFor([&] { return a->media->added.size() == 2; }, 30));
  // Both transports are up (audio RTP and RTCP) before the count starts.
  ASSERT_TRUE(WaitAllWritable(a, b_jid, 2));
  ASSERT_TRUE(WaitAllWritable(a, c_jid, 2));
  const std::string b_sid = AddedAt(b, 0).session_id, c_sid = AddedAt(c, 0).session_id;
  EXPECT_EQ(1u, AddedAt(b, 0).contents.size());  // audio only

  const size_t from = a->peer->call_reports().size();
  a->peer->On<void>([&] { ac->RemoveMember(b_jid); });
  EXPECT_TRUE(Removed(a, b_sid));
  EXPECT_FALSE(Removed(a, c_sid));
  EXPECT_TRUE(WaitReport(b, a->peer->jid(), false));
  // Destroyed: nothing can report for it any more.
  EXPECT_TRUE(Until(a, [&] { return Sessions(a) == 1; }));
  std::vector<CallReport> reports = a->peer->call_reports();
  ASSERT_EQ(from + 2, reports.size());
  for (size_t i = from; i < reports.size(); ++i) {
    EXPECT_EQ(b_jid, reports[i].jid);
    EXPECT_FALSE(reports[i].connected);
  }
  EXPECT_TRUE(a->peer->On<bool>([&] { return ac->call() != nullptr; }));

  a->peer->On<void>([&] { ac->HangupCall(c_jid); });
  EXPECT_TRUE(WaitReport(c, a->peer->jid(), false));
  EXPECT_TRUE(Removed(a, c_sid));
  EXPECT_TRUE(Until(a, [&] { return Sessions(a) == 0 && !ac->call(); }));
  ExpectOnlyFor(a, from + 2, c_jid);
  EXPECT_EQ(from + 4, a->peer->call_reports().size());
}

// Nobody answers: each placed session ends 180 s (kit clock) after it was
// placed, whatever was placed after it, and only its peer is reported.
TEST_F(CallTest, EachRingingSessionTimesOutOnItsOwn) {
  Party* a = Join("user10", false);
  Party* b = Join("user11", false);
  Party* c = Join("user14", false);
  ASSERT_FALSE(HasFailure());
  Befriend(a, b);
  Befriend(a, c);
  const std::string b_jid = b->peer->jid(), c_jid = c->peer->jid();
  CallClient* ac = a->peer->call();
  auto peers_of = [&]() {
    return a->peer->On<std::vector<std::string>>([&] {
      std::vector<std::string> peers;
      if (ac->call())
        for (cricket::Session* s : ac->CallSessions(ac->call()->id()))
          peers.push_back(s->remote_name());
      return peers;
    });
  };
  // Rings at both peers (their calls exist, unanswered).
  auto ringing_at = [&](Party* p) {
    return Until(p, [p] { return p->peer->call()->call() != nullptr; });
  };

  rtc::ScopedFakeClock clock(rtc::TimeMillis());
  auto advance = [&](int ms) {
    clock.AdvanceTimeMillis(ms);
    for (Party* p : {a, b, c}) p->peer->thread()->WakeUp();
  };
  ASSERT_TRUE(Place(a, b));
  ASSERT_TRUE(ringing_at(b));
  advance(100 * 1000);
  ASSERT_TRUE(Place(a, c));
  ASSERT_TRUE(ringing_at(c));
  EXPECT_EQ((std::vector<std::string>{b_jid, c_jid}), peers_of());

  advance(79 * 1000);
  Settle(a);
  EXPECT_EQ(2u, peers_of().size());

  const size_t from_a = a->peer->call_reports().size();
  const size_t from_b = b->peer->call_reports().size();
  advance(1000);  // 180 s since b was called
  EXPECT_TRUE(Until(a, [&] { return ac->CallSessions(ac->call()->id()).size() == 1; }));
  EXPECT_EQ(std::vector<std::string>{c_jid}, peers_of());
  EXPECT_TRUE(WaitReport(a, b_jid, false, from_a));
  EXPECT_TRUE(Until(b, [b] { return b->peer->call()->call() == nullptr; }));
  EXPECT_TRUE(WaitReport(b, a->peer->jid(), false, from_b));
  ExpectOnlyFor(a, from_a, b_jid);
  EXPECT_TRUE(c->peer->On<bool>([c] { return c->peer->call()->call() != nullptr; }));

  Settle(a);
  const size_t from_c = a->peer->call_reports().size();
  advance(100 * 1000);  // 180 s since c was called
  EXPECT_TRUE(Until(a, [&] { return Sessions(a) == 0 && !ac->call(); }));
  EXPECT_TRUE(WaitReport(a, c_jid, false, from_c));
  EXPECT_TRUE(Until(c, [c] { return c->peer->call()->call() == nullptr; }));
  ExpectOnlyFor(a, from_c, c_jid);
  // Nothing was ever answered, so no media started.
  EXPECT_EQ(0u, Added(a) + Added(b) + Added(c));
}

// Who may call: a member by full JID of this side's own domain. Anyone else
// is rejected before anything starts; descriptions that cannot be used are
// refused with their reason.
TEST_F(CallTest, CallersAndOffersThatAreRefused) {
  Party* a = Join("user10", true);
  Party* b = Join("user11", false);
  Party* c = Join("user14", false);
  ASSERT_FALSE(HasFailure());
  const std::string a_jid = a->peer->jid(), b_jid = b->peer->jid(), c_jid = c->peer->jid();
  const std::string domain = buzz::Jid(a_jid).domain();
  CallClient* ac = a->peer->call();
  Befriend(a, b);
  AddMember(c, a_jid);
  // The same node with another resource, and the same name in another domain.
  AddMember(a, "user14@" + domain + "/elsewhere");
  AddMember(a, "user11@other.test/prc");
  a->peer->On<void>([&] {
    ac->session_manager()->SignalOutgoingMessage.connect(&outgoing_, &Outgoing::OnMessage);
  });

  ASSERT_TRUE(Place(c, a));
  EXPECT_TRUE(WaitReport(c, a_jid, false));
  EXPECT_TRUE(Until(a, [&] { return Sessions(a) == 0; }));
  EXPECT_TRUE(outgoing_.WaitFor({"session-terminate", "decline", c_jid}, 10));

  // An initiate from the other domain, played into the session manager as
  // the server would hand it over.
  const std::string offer =
      "<content creator='initiator' name='audio'><description "
      "xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'><payload-type id='111' name='opus' "
      "clockrate='48000' channels='2'/></description></content>";
  a->peer->On<void>([&] {
    std::unique_ptr<buzz::XmlElement> iq = buzz::XmlElement::ForStr(
        "<iq xmlns='jabber:client' type='set' id='x1' from='user11@other.test/prc' to='" +
        a_jid + "'><jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='other1' "
        "initiator='user11@other.test/prc'>" + offer + "</jingle></iq>");
    ac->session_manager()->OnIncomingMessage(iq.get());
  });
  EXPECT_TRUE(outgoing_.WaitFor({"session-terminate", "other1", "decline"}, 10));
  EXPECT_TRUE(Until(a, [&] { return Sessions(a) == 0; }));
  EXPECT_TRUE(a->peer->call_reports().empty());
  EXPECT_EQ(0u, Added(a));
  EXPECT_FALSE(a->peer->On<bool>([&] { return ac->call() != nullptr; }));

  // A member's offers that cannot be used, sent through the server.
  const std::string opus = "<payload-type id='111' name='opus' clockrate='48000' channels='2'/>";
  std::string nine;
  for (int i = 0; i < 9; ++i)
    nine += "<payload-type id='" + std::to_string(96 + i) + "' name='x' clockrate='8000'/>";
  const struct {
    const char* sid;
    std::string body;
    const char* reason;
  } offers[] = {
      {"enc", opus + "<encryption required='1'><crypto crypto-suite='AES_CM_128_HMAC_SHA1_80' "
                     "key-params='inline:x' tag='1'/></encryption>", "incompatible-parameters"},
      {"nine", nine, "failed-application"},
      {"pt300", "<payload-type id='300' name='opus' clockrate='48000'/>", "failed-application"},
      {"pcmu", "<payload-type id='0'/>", "incompatible-parameters"},
      {"src0", opus + "<source xmlns='urn:xmpp:jingle:apps:rtp:ssma:0' ssrc='0'/>",
       "failed-application"},
  };
  for (const auto& o : offers) {
    SCOPED_TRACE(o.sid);
    b->peer->On<void>([&] {
      b->peer->xmpp_client()->SendRaw(
          "<iq type='set' id='raw-" + std::string(o.sid) + "' to='" + a_jid +
          "'><jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='" + o.sid +
          "' initiator='" + b_jid + "'><content creator='initiator' name='audio'><description "
          "xmlns='urn:xmpp:jingle:apps:rtp:1' media='audio'>" + o.body +
          "</description></content></jingle></iq>");
    });
    EXPECT_TRUE(outgoing_.WaitFor({"session-terminate", o.sid, o.reason}, 10));
  }
  EXPECT_TRUE(Until(a, [&] { return Sessions(a) == 0 && !ac->call(); }));
  EXPECT_EQ(0u, Added(a));
  ExpectOnlyFor(a, 0, b_jid);
}

// Without multisession every received session makes a call of its own, the
// later one current. Muting reaches every call, also with none current; the
// end of a session is handled in its own call, also once the current call
// is gone.
TEST_F(CallTest, SessionsOfTwoCallsAreKeptApart) {
  Party* a = Join("user10", true, false);
  Party* b = Join("user11", false);
  Party* c = Join("user14", false);
  ASSERT_FALSE(HasFailure());
  Befriend(a, b);
  Befriend(a, c);
  const std::string b_jid = b->peer->jid(), c_jid = c->peer->jid();
  CallClient* ac = a->peer->call();
  ASSERT_TRUE(Place(b, a));
  ASSERT_TRUE(a->media->WaitFor([&] { return a->media->added.size() == 1; }, 30));
  ASSERT_TRUE(Place(c, a));
  ASSERT_TRUE(a->media->WaitFor([&] { return a->media->added.size() == 2; }, 30));
  const std::string b_sid = AddedAt(a, 0).session_id, c_sid = AddedAt(a, 1).session_id;
  EXPECT_EQ(2u, a->peer->On<size_t>([&] { return ac->call_session_client()->call_count(); }));

  a->peer->On<void>([&] { ac->UnmuteCall(); });
  EXPECT_FALSE(LastMute(a, b_sid));
  EXPECT_FALSE(LastMute(a, c_sid));
  ASSERT_TRUE(WaitAllWritable(a, b_jid, 4));  // audio and video
  ASSERT_TRUE(WaitAllWritable(a, c_jid, 4));

  // The current call's peer hangs up: that call goes, the other stays.
  size_t from = a->peer->call_reports().size();
  c->peer->On<void>([&] { c->peer->call()->HangupCall(std::string()); });
  EXPECT_TRUE(WaitReport(a, c_jid, false, from));
  EXPECT_TRUE(Until(a, [&] { return ac->call_session_client()->call_count() == 1 && !ac->call(); }));
  EXPECT_TRUE(Removed(a, c_sid));
  EXPECT_FALSE(Removed(a, b_sid));
  ExpectOnlyFor(a, from, c_jid);

  // No current call: the flag is still recorded and applied.
  a->peer->On<void>([&] { ac->MuteCall(); });
  EXPECT_TRUE(a->peer->On<bool>([&] { return ac->muted(); }));
  EXPECT_TRUE(LastMute(a, b_sid));

  from = a->peer->call_reports().size();
  b->peer->On<void>([&] { b->peer->call()->HangupCall(std::string()); });
  EXPECT_TRUE(WaitReport(a, b_jid, false, from));
  EXPECT_TRUE(Until(a, [&] { return ac->call_session_client()->call_count() == 0; }));
  EXPECT_TRUE(Removed(a, b_sid));
  ExpectOnlyFor(a, from, b_jid);
}

}  // namespace
