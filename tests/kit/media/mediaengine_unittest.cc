// Two rooms in one process, each with its own engine and media worker, in
// one call over two pairs of datagram channels (audio and video) on
// loopback: what one side's test devices capture must come out at the
// other's, with a private PulseAudio for the playback devices.
#include "kit/media/mediaengine.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <nice/agent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/base/thread.h"
#include "kit/media/mediadevices.h"
#include "kit/media/testpattern.h"
#include "kit/p2p/datagramchannel.h"
#include "kit/p2p/portallocator.h"
#include "tests/kit/media/fakecameras.h"
#include "tests/kit/media/mediaprobes.h"
#include "tests/kit/p2p/testbedinfo.h"
#include "tests/support/GLibQuarkBlock.h"
#include "tests/support/PrivatePulseAudio.h"

namespace cricket {
namespace {

using Clock = std::chrono::steady_clock;

// Before GStreamer grows GLib's quark table.
const bool kQuarkBlockIgnored = testing_support::IgnoreGLibQuarkBlock();

const uint32_t kAudioSsrc[2] = {0x0a0a0001, 0x0b0b0001};
const uint32_t kVideoSsrc[2] = {0x0a0a0002, 0x0b0b0002};
const int kToneHz[2] = {440, 1000};

using media_probes::CountingRenderer;
using media_probes::Rms;
using media_probes::WaitFor;

// Records a PulseAudio source (a null sink's monitor) with a pipeline of
// the test's own.
class SourceRecorder {
 public:
  explicit SourceRecorder(const std::string& device) {
    std::string text = "pulsesrc device=" + device +
                       " ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! appsink name=out";
    pipeline_ = gst_parse_launch(text.c_str(), nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
    AudioRecording::RecordAppSink(sink, &recording_);
    gst_object_unref(sink);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~SourceRecorder() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }
  AudioRecording& recording() { return recording_; }

 private:
  GstElement* pipeline_;
  AudioRecording recording_;
};

class MediaCallTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  MediaCallTest() : pulse_({"speaker_a", "speaker_b", "speaker_c"}) {}

  void SetUp() override {
    ASSERT_TRUE(kQuarkBlockIgnored);
    ASSERT_TRUE(pulse_.ready()) << pulse_.log();
    gst_init(nullptr, nullptr);
    signal_.SetName("signal");
    ASSERT_TRUE(signal_.Start());
    for (int i = 0; i < 2; ++i) {
      worker_[i].SetName(i == 0 ? "media-a" : "media-b");
      ASSERT_TRUE(worker_[i].Start());
      MediaEngine::Options options;
      options.capture_width = 320;
      options.capture_height = 240;
      options.tone_hz = kToneHz[i];
      engine_[i].reset(new MediaEngine(&worker_[i], options));
      ASSERT_TRUE(engine_[i]->SetDevices(kTestToneDevice, kTestRecorderDevice,
                                         kTestCameraDevice));
    }
  }

  void TearDown() override {
    for (int i = 0; i < 2; ++i) {
      if (engine_[i])
        engine_[i]->RemoveSession("call");
    }
    signal_.Invoke<void>([this] {
      for (int i = 0; i < 2; ++i) {
        audio_[i].reset();
        video_[i].reset();
      }
    });
    for (int i = 0; i < 2; ++i)
      engine_[i].reset();
    signal_.Stop();
    for (int i = 0; i < 2; ++i)
      worker_[i].Stop();
  }

  PortConfiguration Config(bool relay_only, const std::string& turn_user = "",
                           const std::string& turn_password = "") {
    HttpPortAllocator allocator("prc");
    allocator.set_local_addresses({"127.0.0.1"});
    if (relay_only) {
      allocator.set_flags(PORTALLOCATOR_DISABLE_UDP);
      std::string address = info_.value("TESTBED_ADDRESS");
      allocator.SetStunHosts({rtc::SocketAddress(address, kTurnPort)});
      allocator.SetRelayHosts({address});
      allocator.set_turn_credentials(turn_user, turn_password);
    } else {
      allocator.set_flags(PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY);
      allocator.SetStunHosts({});
      allocator.SetRelayHosts({});
    }
    return allocator.GetPortConfigurations("", "");
  }

  // Sets up both sides' channels and sessions and gives each the camera.
  void StartCall(const PortConfiguration& config_a, const PortConfiguration& config_b) {
    signal_.Invoke<void>([&] {
      for (int i = 0; i < 2; ++i) {
        audio_[i].reset(new DatagramChannel("audio", &worker_[i], &signal_));
        video_[i].reset(new DatagramChannel("video", &worker_[i], &signal_));
        for (DatagramChannel* c : {audio_[i].get(), video_[i].get()}) {
          c->SignalCandidatesReady.connect(this, &MediaCallTest::OnCandidates);
          c->SignalWritableState.connect(this, &MediaCallTest::OnWritable);
          c->Start(i == 0 ? config_a : config_b, i == 0);
        }
      }
    });
    for (int i = 0; i < 2; ++i) {
      MediaSessionStreams params;
      params.session_id = "call";
      params.audio.channel = audio_[i].get();
      params.audio.payload_type = MediaEngine::kOpusPayloadType;
      params.audio.local_ssrc = kAudioSsrc[i];
      params.audio.remote_ssrc = kAudioSsrc[1 - i];
      params.video.channel = video_[i].get();
      params.video.payload_type = MediaEngine::kVp8PayloadType;
      params.video.local_ssrc = kVideoSsrc[i];
      params.video.remote_ssrc = kVideoSsrc[1 - i];
      ASSERT_TRUE(engine_[i]->AddSession(params));
      engine_[i]->AttachRenderer("call", kVideoSsrc[1 - i], &renderer_[i]);
      ASSERT_TRUE(engine_[i]->GiveCamera("call", true));
    }
  }

  void OnCandidates(DatagramChannel* c, const TransportInfo& info) {
    for (const Candidate& cand : info.candidates) candidate_types_.insert(cand.type);
    for (int i = 0; i < 2; ++i) {
      if (c == audio_[i].get()) audio_[1 - i]->SetRemote(info);
      if (c == video_[i].get()) video_[1 - i]->SetRemote(info);
    }
  }
  void OnWritable(DatagramChannel* c, int component, bool writable) {
    if (writable) ++writable_reports_;
  }

  // Side |i| hears the other's tone and not its own, in the last |ms|.
  bool HearsPeer(AudioRecording& recording, int i, int ms = 500) {
    return media_probes::Hears(recording, kToneHz[1 - i], kToneHz[i], ms);
  }
  bool Silent(AudioRecording& recording, int ms = 300) {
    return media_probes::Silent(recording, ms);
  }

  // Both sides hear the peer's tone and get 90 % of its frames in order.
  void ExpectMediaBothWays() {
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(testing::Message() << "side " << i);
      EXPECT_TRUE(WaitFor([&] { return HearsPeer(*engine_[i]->recording(), i); }, 20));
      renderer_[i].Clear();
    }
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(testing::Message() << "side " << i);
      media_probes::ExpectFramesInOrder(renderer_[i].log().get());
    }
  }

  testing_support::PrivatePulseAudio pulse_;
  testing_support::TestbedInfo info_;
  rtc::Thread signal_;
  rtc::Thread worker_[2];
  std::unique_ptr<MediaEngine> engine_[2];
  std::unique_ptr<DatagramChannel> audio_[2], video_[2];
  CountingRenderer renderer_[2];
  std::set<std::string> candidate_types_;
  std::atomic<int> writable_reports_{0};
};

TEST_F(MediaCallTest, HostCandidatesCarryToneAndPictureBothWays) {
  StartCall(Config(false), Config(false));
  ExpectMediaBothWays();

  // A renderer that was detached may go at once: frames go elsewhere.
  std::unique_ptr<CountingRenderer> window(new CountingRenderer);
  CountingRenderer fallback;
  engine_[0]->AttachRenderer("call", 0, &fallback);
  engine_[0]->AttachRenderer("call", kVideoSsrc[1], window.get());
  EXPECT_TRUE(WaitFor([&] { return window->count() >= 5; }, 10));
  engine_[0]->DetachRenderer("call", kVideoSsrc[1]);
  window.reset();
  EXPECT_TRUE(WaitFor([&] { return fallback.count() >= 5; }, 10));
  engine_[0]->DetachRenderer("call", 0);
  EXPECT_NE(std::string::npos, audio_[0]->connection_text().find("Conn[audio:1:host:udp:127.0.0.1:"))
      << audio_[0]->connection_text();
}

TEST_F(MediaCallTest, RelayOnlyCarriesToneAndPictureThroughTheTurnServer) {
  REQUIRE_TESTBED(info_);
  auto a = info_.account("user08");
  auto b = info_.account("user09");
  StartCall(Config(true, a.turn_user, a.turn_password),
            Config(true, b.turn_user, b.turn_password));
  ExpectMediaBothWays();
  signal_.Invoke<void>([&] { EXPECT_EQ(std::set<std::string>{"relay"}, candidate_types_); });
  EXPECT_NE(std::string::npos, audio_[0]->connection_text().find(":relay:udp:"))
      << audio_[0]->connection_text();
}

// Mute, playback devices and their levels, mid-call.
TEST_F(MediaCallTest, MuteDeviceChangeAndSpeakerVolume) {
  // Muted before there is a call: the call starts muted.
  engine_[0]->SetMute(true);
  StartCall(Config(false), Config(false));
  AudioRecording& heard_by_b = *engine_[1]->recording();
  ASSERT_TRUE(WaitFor([&] { return renderer_[1].count() >= 5 && Silent(heard_by_b); }, 20));

  // Unmute at a lets b hear it, mute silences it again.
  engine_[0]->SetMute(false);
  EXPECT_TRUE(WaitFor([&] { return HearsPeer(heard_by_b, 1); }, 10));
  engine_[0]->SetMute(true);
  EXPECT_TRUE(WaitFor([&] { return Silent(heard_by_b); }, 10));
  engine_[0]->SetMute(false);
  EXPECT_TRUE(WaitFor([&] { return HearsPeer(heard_by_b, 1); }, 10));

  // b's playback moves to PulseAudio's speaker_b, then to speaker_c.
  SourceRecorder monitor_b("speaker_b.monitor");
  SourceRecorder monitor_c("speaker_c.monitor");
  ASSERT_TRUE(engine_[1]->SetAudioOutputDevice("speaker_b"));
  EXPECT_TRUE(WaitFor([&] { return HearsPeer(monitor_b.recording(), 1); }, 10));
  // Silent once its recorder has enough to tell (it may have started later).
  EXPECT_TRUE(WaitFor([&] { return Silent(monitor_c.recording()); }, 10));
  ASSERT_TRUE(engine_[1]->SetAudioOutputDevice("speaker_c"));
  EXPECT_TRUE(WaitFor([&] { return HearsPeer(monitor_c.recording(), 1); }, 10));
  EXPECT_TRUE(WaitFor([&] { return Silent(monitor_b.recording()); }, 10));

  // The level is the stream volume of the PulseAudio sink: 64 of 255 is a
  // quarter of the amplitude. Taken as the loudest 20 ms of the last 300: a
  // stream that stutters under load has gaps and skips, which lower the tone's
  // power over the whole window (a skip breaks its phase) but not the
  // loudness of the pieces that play.
  auto level = [&] {
    const std::vector<int16_t> last = monitor_c.recording().LastLeft(300);
    const size_t piece = 20 * 48;
    double loudest = 0;
    for (size_t at = 0; at + piece <= last.size(); at += piece)
      loudest = std::max(loudest, Rms(std::vector<int16_t>(last.begin() + at,
                                                           last.begin() + at + piece)));
    return loudest;
  };
  ASSERT_TRUE(engine_[1]->SetSpeakerVolume(255));
  ASSERT_TRUE(WaitFor([&] { return HearsPeer(monitor_c.recording(), 1, 300); }, 10));
  // The full level: the largest over a few windows (one may hold a gap).
  double loud = 0;
  const auto window_end = Clock::now() + std::chrono::milliseconds(600);
  while (Clock::now() < window_end) {
    loud = std::max(loud, level());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(engine_[1]->SetSpeakerVolume(64));
  EXPECT_TRUE(WaitFor([&] {
    const double quiet = level();
    return quiet < loud / 2.5 && quiet > loud / 8;
  }, 10)) << loud << " then " << level();
  ASSERT_TRUE(engine_[1]->SetSpeakerVolume(255));
  EXPECT_TRUE(WaitFor([&] { return level() > loud / 1.5; }, 10)) << loud << " then " << level();
}

// A call ends while a change of speaker waits for the mixer's output to stand
// still: the mixer is then blocked until the media thread swaps the sink, and
// the ended call's receiving branch waits inside the mixer. Ending the call on
// the media thread before it could swap must not wait for that branch.
TEST_F(MediaCallTest, ACallEndsWhileTheSpeakerChangeWaits) {
  StartCall(Config(false), Config(false));
  ASSERT_TRUE(WaitFor([&] { return HearsPeer(*engine_[1]->recording(), 1); }, 20));
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;
  worker_[1].PostTask([&] {
    // From the test recorder to a PulseAudio sink: a swap behind a block.
    engine_[1]->SetAudioOutputDevice("speaker_b");
    // Long enough for the block to hold the mixer and the peer's audio to
    // fill the mixer's input (the fault shows only then).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    engine_[1]->RemoveSession("call");
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex);
  if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return ended; })) {
    // The media thread is stuck for good; nothing after this could end.
    fprintf(stderr, "the call's end waited for the mixer for 30 s\n");
    pulse_.stop();
    std::_Exit(1);
  }
  // The swap it had waiting is done, and the next call plays through the new
  // speaker.
  SourceRecorder monitor_b("speaker_b.monitor");
  engine_[0]->RemoveSession("call");
  signal_.Invoke<void>([this] {
    for (int i = 0; i < 2; ++i) {
      audio_[i].reset();
      video_[i].reset();
    }
  });
  StartCall(Config(false), Config(false));
  EXPECT_TRUE(WaitFor([&] { return HearsPeer(monitor_b.recording(), 1); }, 20));
}

// The capture format changes while the call runs: the peer's renderer gets
// pictures of the new size after those of the old one, in order, and back
// again; a format that no picture or no peer can take is refused and the
// camera keeps its format.
TEST_F(MediaCallTest, CaptureFormatChangesWhileTheCallRuns) {
  StartCall(Config(false), Config(false));
  ExpectMediaBothWays();
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(VideoFormat(320, 240), engine_[0]->capture_format());

  // 641 x 300 is no mode a camera has: scaled. Then back to the first.
  for (const VideoFormat& format : {VideoFormat(641, 300), VideoFormat(320, 240)}) {
    SCOPED_TRACE(testing::Message() << format.width << "x" << format.height);
    renderer_[1].Clear();
    ASSERT_TRUE(engine_[0]->SetCaptureFormat(format));
    EXPECT_EQ(format, engine_[0]->capture_format());
    media_probes::ExpectPictureSizeChange(renderer_[1].log().get(), format.width,
                                          format.height);
  }

  const VideoFormat refused[] = {
      VideoFormat(0, 480),          // a collapsed display area
      VideoFormat(800, 0),
      VideoFormat(-640, 480),
      VideoFormat(2560, 1440),      // beyond what the peers' guards admit
      VideoFormat(1921, 1080),
      VideoFormat(640, 480, -1),    // a negative interval
  };
  for (const VideoFormat& format : refused) {
    SCOPED_TRACE(testing::Message() << format.width << "x" << format.height << " every "
                                    << format.interval << " ns");
    EXPECT_FALSE(engine_[0]->SetCaptureFormat(format));
    EXPECT_EQ(VideoFormat(320, 240), engine_[0]->capture_format());
  }
  renderer_[1].Clear();
  ASSERT_TRUE(WaitFor([&] { return renderer_[1].count() >= 10; }, 20));
  for (const media_probes::RenderEvent& e : renderer_[1].log()->events())
    EXPECT_TRUE(e.width == 320 && e.height == 240) << e.width << "x" << e.height;
}

// A's camera changes while the call runs: the system's cameras are listed
// (and the test pattern no longer), and b's renderer gets the chosen
// camera's picture at once, at the capture format, without the call or its
// sound stopping. A camera pulled out while chosen ends its picture, not
// the call: the sound goes on, and the next choice, also of the same camera
// plugged in again, brings a picture back.
TEST_F(MediaCallTest, CameraChoiceReachesThePeerWhileTheCallRuns) {
  using media_probes::FakeCameras;
  ASSERT_TRUE(FakeCameras::Register());
  const FakeCameras::Camera red{"/dev/velmar-camera-red", "Velmar Test Camera (red)", "red"};
  const FakeCameras::Camera blue{"/dev/velmar-camera-blue", "Velmar Test Camera (blue)", "blue"};
  struct Unplugged {
    ~Unplugged() { FakeCameras::UnplugAll(); }
  } unplugged;
  FakeCameras::Plug(red);
  FakeCameras::Plug(blue);
  std::vector<std::string> listed = engine_[0]->GetVideoCaptureDevices();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ((std::vector<std::string>{blue.path, red.path}), listed);
  std::vector<std::string> display_names;
  for (const MediaDevices::Device& d : MediaDevices::List(MediaDevices::VIDEO_CAPTURE))
    display_names.push_back(d.display_name);
  std::sort(display_names.begin(), display_names.end());
  EXPECT_EQ((std::vector<std::string>{blue.display_name, red.display_name}), display_names);

  ASSERT_TRUE(engine_[0]->SetVideoCaptureDevice(red.path));
  StartCall(Config(false), Config(false));
  media_probes::FrameLog* seen_by_b = renderer_[1].log().get();
  AudioRecording& heard_by_b = *engine_[1]->recording();
  ASSERT_TRUE(media_probes::TurnsTo(seen_by_b, 0, "red"));
  ASSERT_TRUE(WaitFor([&] { return HearsPeer(heard_by_b, 1); }, 20));

  auto choose = [&](const FakeCameras::Camera& camera) {
    SCOPED_TRACE(camera.colour);
    const size_t from = seen_by_b->colours().size();
    ASSERT_TRUE(engine_[0]->SetVideoCaptureDevice(camera.path));
    EXPECT_TRUE(media_probes::TurnsTo(seen_by_b, from, camera.colour));
    // (The change runs on the worker, which also reads the network: the
    // sound may miss a few packets while the old camera stops.)
    EXPECT_TRUE(WaitFor([&] { return HearsPeer(heard_by_b, 1); }, 10));
  };
  choose(blue);
  choose(red);

  // Red is pulled out while it runs: its next picture fails; the sound and
  // the sessions go on.
  FakeCameras::Unplug(red.path);
  ASSERT_TRUE(WaitFor([&] { return FakeCameras::Failures(red.path) > 0; }, 10));
  EXPECT_EQ(std::vector<std::string>{blue.path}, engine_[0]->GetVideoCaptureDevices());
  EXPECT_TRUE(WaitFor([&] { return HearsPeer(heard_by_b, 1); }, 10));
  EXPECT_TRUE(engine_[0]->HasSession("call"));
  EXPECT_TRUE(engine_[1]->HasSession("call"));
  // Red, plugged in again, is chosen again (its name was kept): its picture
  // comes back. Then blue.
  FakeCameras::Plug(red);
  choose(red);
  choose(blue);
  // Every picture at the capture format, across all changes.
  for (const media_probes::RenderEvent& e : seen_by_b->events())
    EXPECT_TRUE(e.width == 320 && e.height == 240) << e.width << "x" << e.height;
}

std::vector<uint8_t> RtpPacket(int pt, uint32_t ssrc, uint16_t seq, uint32_t timestamp,
                               const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p = {0x80, static_cast<uint8_t>(pt), static_cast<uint8_t>(seq >> 8),
                            static_cast<uint8_t>(seq), static_cast<uint8_t>(timestamp >> 24),
                            static_cast<uint8_t>(timestamp >> 16),
                            static_cast<uint8_t>(timestamp >> 8),
                            static_cast<uint8_t>(timestamp), static_cast<uint8_t>(ssrc >> 24),
                            static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8),
                            static_cast<uint8_t>(ssrc)};
  if (!payload.empty())
    p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// A VP8 payload starting a key frame that declares |width| x |height|.
std::vector<uint8_t> KeyFrameStart(int width, int height, size_t size) {
  std::vector<uint8_t> p = {0x10, 0x10, 0x02, 0x00, 0x9d, 0x01, 0x2a,
                            static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                            static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8)};
  p.resize(size, 0x5a);
  return p;
}

// b sends a what no peer should: the guard drops it before rtpbin and the
// decoders, and the call goes on.
TEST_F(MediaCallTest, BadPacketsAreDroppedAndTheCallGoesOn) {
  StartCall(Config(false), Config(false));
  ASSERT_TRUE(WaitFor([&] { return renderer_[0].count() >= 10; }, 20));
  ASSERT_TRUE(engine_[1]->GiveCamera("call", false));
  const MediaEngine::GuardCounts before[2] = {engine_[0]->GetGuardCounts("call", false),
                                              engine_[0]->GetGuardCounts("call", true)};

  // Sends from b's agents in batches that the socket buffers hold, each once
  // a's guard of that stream has seen the one before (b's audio goes on).
  int sent[2] = {0, 0};
  auto send = [&](DatagramChannel* channel, const std::vector<std::vector<uint8_t>>& packets) {
    const bool video = channel == video_[1].get();
    for (size_t k = 0; k < packets.size(); k += 50) {
      worker_[1].Invoke<void>([&] {
        for (size_t j = k; j < std::min(packets.size(), k + 50); ++j)
          nice_agent_send(channel->agent(), channel->stream_id(), 1,
                          static_cast<guint>(packets[j].size()),
                          reinterpret_cast<const gchar*>(packets[j].data()));
      });
      sent[video] += static_cast<int>(std::min<size_t>(50, packets.size() - k));
      WaitFor([&] {
        return engine_[0]->GetGuardCounts("call", video).inspected >=
               before[video].inspected + sent[video] - 2;
      }, 5);
    }
  };
  std::vector<std::vector<uint8_t>> unknown_types, huge, fragments, big_key;
  for (uint16_t k = 0; k < 20; ++k) {
    unknown_types.push_back(RtpPacket(100 + k % 5, kAudioSsrc[1], k, k * 960, {1, 2, 3, 4}));
    huge.push_back(RtpPacket(MediaEngine::kOpusPayloadType, kAudioSsrc[1], k, k * 960,
                             std::vector<uint8_t>(65000 - 12, 0x11)));
  }
  huge.resize(5);
  // One frame of b's video: a key frame start declaring |width| x |height|,
  // then |count| - 1 packets of the rest, none of them its end.
  auto frame = [&](uint16_t seq, uint32_t timestamp, int width, int height, int count) {
    std::vector<std::vector<uint8_t>> packets;
    packets.push_back(RtpPacket(MediaEngine::kVp8PayloadType, kVideoSsrc[1], seq, timestamp,
                                KeyFrameStart(width, height, 1200)));
    std::vector<uint8_t> rest(1200, 0x33);
    rest[0] = 0x00;
    for (int k = 1; k < count; ++k)
      packets.push_back(RtpPacket(MediaEngine::kVp8PayloadType, kVideoSsrc[1],
                                  static_cast<uint16_t>(seq + k), timestamp, rest));
    return packets;
  };
  // Endless fragments: 2.3 MiB of one frame. Then a key frame of 16383 x 16383.
  fragments = frame(40000, 900000, 320, 240, 2000);
  big_key = frame(43000, 990000, 16383, 16383, 20);
  send(audio_[1].get(), unknown_types);
  send(audio_[1].get(), huge);
  send(video_[1].get(), unknown_types);
  send(video_[1].get(), fragments);
  send(video_[1].get(), big_key);

  // Audio: 20 + 5. Video: 20 + the fragments beyond 2 MiB (about 250) + 20.
  EXPECT_GE(engine_[0]->GetGuardCounts("call", false).dropped - before[0].dropped, 25u);
  EXPECT_GE(engine_[0]->GetGuardCounts("call", true).dropped - before[1].dropped,
            20u + 200u + 20u);

  // The call goes on: b's picture comes back, never larger than it is, and
  // a still hears b.
  renderer_[0].Clear();
  ASSERT_TRUE(engine_[1]->GiveCamera("call", true));
  EXPECT_TRUE(WaitFor([&] { return renderer_[0].count() >= 30; }, 20));
  EXPECT_EQ(320, renderer_[0].max_width());
  EXPECT_TRUE(WaitFor([&] { return HearsPeer(*engine_[0]->recording(), 0); }, 10));
}

}  // namespace
}  // namespace cricket
