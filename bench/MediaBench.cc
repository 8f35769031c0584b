// CPU of one call, both sides in one process, beside a gst-launch-1.0
// reference doing the same media work over plain RTP/UDP, in one run:
//   engine:    two MediaEngines (test tone, 640x480 test pattern at 30 fps,
//              recording sink) over two pairs of datagram channels on
//              loopback host candidates: Opus and VP8 through rtpbin, with
//              webrtcdsp, the echo probe and the mixer;
//   reference: the same sources and codec settings, rtpjitterbuffer 50 ms,
//              udpsrc/udpsink, no ICE, RTCP, echo canceller or mixer.
// Each runs for the given seconds after media flows; CPU is user + system
// time.
//
// Mouth-to-ear, both in this process: a's microphone is unmuted and the time
// until b's recording sink plays the tone is taken (median of 7), through
// the engines and through the reference's pipelines (gst_parse_launch, the
// same elements as above, an appsink with sync=true as the ear). Devices
// are the test ones on both, so what is compared is the path between them.
// Usage: media_bench [seconds]; MEDIA_BENCH_THREADS=1 also lists the busiest
// threads of the engines.
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>

#include "kit/base/thread.h"
#include "kit/media/audiorecording.h"
#include "kit/media/mediadevices.h"
#include "kit/media/mediaengine.h"
#include "kit/p2p/datagramchannel.h"
#include "kit/p2p/portallocator.h"

extern char** environ;

namespace {

double CpuSeconds(int who) {
  rusage u = {};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

class Counter : public cricket::VideoRenderer {
 public:
  bool SetSize(int, int, int) override { return true; }
  bool RenderFrame(const cricket::VideoFrame*) override {
    ++frames;
    return true;
  }
  std::atomic<int> frames{0};
};

class Relay : public sigslot::has_slots<> {
 public:
  cricket::DatagramChannel* peer[2][2] = {};  // [side][audio, video]
  void OnCandidates(cricket::DatagramChannel* c, const cricket::TransportInfo& info) {
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 2; ++k)
        if (peer[i][k] == c) peer[1 - i][k]->SetRemote(info);
  }
};

struct Result {
  double cpu = 0;
  int frames = 0;
  int preview_frames = 0;
  double mouth_to_ear_ms = 0;
};

bool Loud(const cricket::AudioRecording& recording, int ms) {
  std::vector<int16_t> last = recording.LastLeft(ms);
  double sum = 0;
  for (int16_t x : last) sum += static_cast<double>(x) * x;
  return !last.empty() && std::sqrt(sum / last.size()) > 1000;
}

// Median time from |unmute| until |recording| plays sound, over 7 rounds.
double MouthToEar(const std::function<void(bool)>& mute,
                  const cricket::AudioRecording& recording) {
  std::vector<double> rounds;
  for (int round = 0; round < 7; ++round) {
    mute(true);
    // Quiet for a while: nothing of the tone is on the way.
    const auto quiet_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < quiet_until || Loud(recording, 100))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto start = std::chrono::steady_clock::now();
    mute(false);
    while (!Loud(recording, 3)) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5))
        break;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    rounds.push_back(std::chrono::duration<double, std::milli>(
                         std::chrono::steady_clock::now() - start).count());
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

// The threads of this process with the most CPU so far (MEDIA_BENCH_THREADS set).
void PrintBusyThreads() {
  std::vector<std::pair<double, std::string>> threads;
  FILE* list = popen(("ls /proc/" + std::to_string(getpid()) + "/task").c_str(), "r");
  char tid[32];
  while (list && fscanf(list, "%31s", tid) == 1) {
    std::string path = std::string("/proc/") + std::to_string(getpid()) + "/task/" + tid + "/stat";
    FILE* f = fopen(path.c_str(), "r");
    if (!f) continue;
    char name[64] = {};
    unsigned long utime = 0, stime = 0;
    if (fscanf(f, "%*d (%63[^)]) %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", name,
               &utime, &stime) == 3)
      threads.push_back({static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK), name});
    fclose(f);
  }
  if (list) pclose(list);
  std::sort(threads.rbegin(), threads.rend());
  for (size_t i = 0; i < threads.size() && i < 12; ++i)
    fprintf(stderr, "  %6.2f s  %s\n", threads[i].first, threads[i].second.c_str());
}

Result RunEngines(int seconds) {
  rtc::Thread signal, worker[2];
  signal.Start();
  worker[0].SetName("media-a");
  worker[1].SetName("media-b");
  worker[0].Start();
  worker[1].Start();
  cricket::HttpPortAllocator allocator("prc");
  allocator.set_flags(cricket::PORTALLOCATOR_DISABLE_STUN | cricket::PORTALLOCATOR_DISABLE_RELAY);
  allocator.set_local_addresses({"127.0.0.1"});
  allocator.SetStunHosts({});
  allocator.SetRelayHosts({});
  const cricket::PortConfiguration config = allocator.GetPortConfigurations("", "");
  std::unique_ptr<cricket::MediaEngine> engine[2];
  std::unique_ptr<cricket::DatagramChannel> channel[2][2];
  Counter counter[2];
  Counter preview;  // a's own camera, as the settings window shows it
  Relay relay;
  for (int i = 0; i < 2; ++i) {
    cricket::MediaEngine::Options options;
    options.tone_hz = i ? 1000 : 440;
    engine[i].reset(new cricket::MediaEngine(&worker[i], options));
    engine[i]->SetDevices(cricket::kTestToneDevice, cricket::kTestRecorderDevice,
                          cricket::kTestCameraDevice);
  }
  signal.Invoke<void>([&] {
    for (int i = 0; i < 2; ++i) {
      for (int k = 0; k < 2; ++k) {
        channel[i][k].reset(
            new cricket::DatagramChannel(k ? "video" : "audio", &worker[i], &signal));
        relay.peer[i][k] = channel[i][k].get();
        channel[i][k]->SignalCandidatesReady.connect(&relay, &Relay::OnCandidates);
        channel[i][k]->Start(config, i == 0);
      }
    }
  });
  for (int i = 0; i < 2; ++i) {
    cricket::MediaSessionStreams params;
    params.session_id = "call";
    params.audio.channel = channel[i][0].get();
    params.audio.payload_type = cricket::MediaEngine::kOpusPayloadType;
    params.video.channel = channel[i][1].get();
    params.video.payload_type = cricket::MediaEngine::kVp8PayloadType;
    engine[i]->AddSession(params);
    engine[i]->AttachRenderer("call", 0, &counter[i]);
    engine[i]->GiveCamera("call", true);
  }
  worker[0].Invoke<bool>([&] { return engine[0]->SetPreviewRenderer(&preview); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (counter[0].frames < 10 || counter[1].frames < 10) {
    if (std::chrono::steady_clock::now() > deadline) {
      fprintf(stderr, "media did not flow\n");
      exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Result result;
  const double start = CpuSeconds(RUSAGE_SELF);
  const int frames_start = counter[0].frames + counter[1].frames;
  const int preview_start = preview.frames;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  result.cpu = CpuSeconds(RUSAGE_SELF) - start;
  if (getenv("MEDIA_BENCH_THREADS"))
    PrintBusyThreads();
  result.frames = counter[0].frames + counter[1].frames - frames_start;
  result.preview_frames = preview.frames - preview_start;
  worker[0].Invoke<bool>([&] { return engine[0]->SetPreviewRenderer(nullptr); });
  // One talker: b's tone at a's speaker would be far-end speech to a's echo
  // canceller, which then holds a's own onset back.
  engine[1]->SetMute(true);
  result.mouth_to_ear_ms = MouthToEar([&](bool muted) { engine[0]->SetMute(muted); },
                                      *engine[1]->recording());
  for (int i = 0; i < 2; ++i) engine[i]->RemoveSession("call");
  signal.Invoke<void>([&] {
    for (auto& side : channel)
      for (auto& c : side) c.reset();
  });
  for (auto& e : engine) e.reset();
  signal.Stop();
  worker[0].Stop();
  worker[1].Stop();
  return result;
}

std::string Side(int tone, int audio_out, int video_out, int audio_in, int video_in) {
  const std::string a_in = std::to_string(audio_in), v_in = std::to_string(video_in);
  return "audiotestsrc is-live=true freq=" + std::to_string(tone) +
         " samplesperbuffer=480 ! audio/x-raw,rate=48000,channels=2 ! opusenc ! "
         "rtpopuspay pt=111 ! udpsink host=127.0.0.1 sync=false async=false port=" +
         std::to_string(audio_out) +
         " videotestsrc is-live=true pattern=black ! "
         "video/x-raw,format=I420,width=640,height=480,framerate=30/1 ! "
         "vp8enc deadline=1 keyframe-max-dist=30 lag-in-frames=0 cpu-used=8 threads=2 "
         "error-resilient=1 ! rtpvp8pay pt=96 ! udpsink host=127.0.0.1 sync=false async=false "
         "port=" + std::to_string(video_out) +
         " udpsrc address=127.0.0.1 port=" + a_in +
         " caps=\"application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,"
         "payload=111\" ! rtpjitterbuffer latency=50 ! rtpopusdepay ! opusdec ! audioconvert "
         "! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! fakesink sync=true"
         " udpsrc address=127.0.0.1 port=" + v_in +
         " caps=\"application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,"
         "payload=96\" ! rtpjitterbuffer latency=50 ! rtpvp8depay ! vp8dec ! videoconvert ! "
         "video/x-raw,format=BGRx ! fakesink sync=false ";
}

Result RunReference(int seconds) {
  std::string launch = Side(440, 47010, 47012, 47020, 47022) + Side(1000, 47020, 47022, 47010, 47012);
  std::vector<std::string> args = {"gst-launch-1.0", "-q"};
  std::string word;
  bool quoted = false;
  for (char c : launch) {
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (c == ' ' && !quoted) {
      if (!word.empty()) args.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) args.push_back(word);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "gst-launch-1.0", nullptr, nullptr, argv.data(), environ) != 0) {
    fprintf(stderr, "gst-launch-1.0 did not start\n");
    exit(1);
  }
  // Start-up (plugin loading) is not part of a call: measured apart and
  // taken off.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  char path[64];
  snprintf(path, sizeof(path), "/proc/%d/stat", pid);
  auto cpu_of_child = [&] {
    FILE* f = fopen(path, "r");
    unsigned long utime = 0, stime = 0;
    if (f) {
      if (fscanf(f, "%*d %*s %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                 &stime) != 2)
        utime = stime = 0;
      fclose(f);
    }
    return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
  };
  Result result;
  const double start = cpu_of_child();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  result.cpu = cpu_of_child() - start;
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  result.frames = -1;
  return result;
}

// The reference's audio path alone, in this process: mouth-to-ear.
double ReferenceMouthToEar() {
  const std::string text =
      "audiotestsrc is-live=true freq=440 samplesperbuffer=480 ! "
      "audio/x-raw,rate=48000,channels=1 ! volume name=mic mute=true ! opusenc ! "
      "rtpopuspay pt=111 ! udpsink host=127.0.0.1 port=47040 sync=false async=false "
      "udpsrc address=127.0.0.1 port=47040 caps=\"application/x-rtp,media=audio,"
      "clock-rate=48000,encoding-name=OPUS,payload=111\" ! rtpjitterbuffer latency=50 ! "
      "rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
      "audio/x-raw,format=S16LE,rate=48000,channels=2 ! appsink name=ear sync=true";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(text.c_str(), &error);
  if (!pipeline) {
    fprintf(stderr, "reference: %s\n", error ? error->message : "?");
    exit(1);
  }
  cricket::AudioRecording recording;
  GstElement* ear = gst_bin_get_by_name(GST_BIN(pipeline), "ear");
  cricket::AudioRecording::RecordAppSink(ear, &recording);
  gst_object_unref(ear);
  GstElement* mic = gst_bin_get_by_name(GST_BIN(pipeline), "mic");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  const double ms = MouthToEar(
      [&](bool muted) { g_object_set(mic, "mute", muted ? TRUE : FALSE, nullptr); }, recording);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(mic);
  gst_object_unref(pipeline);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(nullptr, nullptr);
  const int seconds = argc > 1 ? atoi(argv[1]) : 10;
  const Result engine = RunEngines(seconds);
  Result reference = RunReference(seconds);
  reference.mouth_to_ear_ms = ReferenceMouthToEar();
  printf("| %-34s | %8s | %12s | %11s | %16s |\n", "call, both sides, 640x480 30 fps",
         "seconds", "CPU seconds", "% of a core", "mouth-to-ear ms");
  printf("|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(10, '-').c_str(),
         std::string(14, '-').c_str(), std::string(13, '-').c_str(),
         std::string(18, '-').c_str());
  printf("| %-34s | %8d | %12.2f | %11.1f | %16.1f |\n", "MediaEngine (ICE, rtpbin, dsp)",
         seconds, engine.cpu, 100 * engine.cpu / seconds, engine.mouth_to_ear_ms);
  printf("| %-34s | %8d | %12.2f | %11.1f | %16.1f |\n", "gst-launch-1.0 RTP/UDP reference",
         seconds, reference.cpu, 100 * reference.cpu / seconds, reference.mouth_to_ear_ms);
  printf("ratio %.2f; engine frames received %d (both sides)\n", engine.cpu / reference.cpu,
         engine.frames);
  // The preview drops what its renderer cannot take in time; on an idle
  // machine it shows every picture of the 30 fps camera.
  printf("preview beside the call: %d pictures, %.0f %% of the %d sent\n", engine.preview_frames,
         100.0 * engine.preview_frames / (30 * seconds), 30 * seconds);
  return 0;
}
