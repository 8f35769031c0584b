/*
 * Runs one GStreamer pipeline that captures microphone and camera, sends them to the sessions over
 * RTP and plays or renders what comes back. Each capture ends in a tee; a session's stream hangs
 * its own queue, encoder and payloader on it, passes through a shared rtpbin to the session's nice
 * agent, and receives through a probe and a decoder into the mixer or an appsink. Pipeline,
 * sessions and devices are changed on the worker thread, to which public setters hand their work;
 * streaming threads exchange state with it through atomics and two mutexes, one for the stream
 * map, one for the renderers.
 */
#include "kit/media/mediaengine.h"

#include <stdio.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <nice/agent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

#include "kit/base/handover.h"
#include "kit/base/logging.h"
#include "kit/media/lateframegate.h"
#include "kit/media/mediadevices.h"
#include "kit/media/rtppacketguard.h"
#include "kit/media/testpattern.h"

namespace cricket {

namespace {

// Posted by SwapBlocked, so that the sink is exchanged on the worker and not on the streaming
// thread that stands blocked.
enum { MSG_SWAP_SINK = 1 };

const char kRawAudioCaps[] =
    "audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved";
// A microphone is one channel: the echo canceller and the encoder do half
// the work. (Opus over RTP is 48000/2 whatever it carries.)
const char kMicCaps[] = "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved";

// Numbers the engines of the process. The number goes into the pipeline's and the echo probe's
// names, because webrtcdsp finds its probe by name and must not pick up that of another engine.
std::atomic<int> g_engine_count{0};

// A refusal is logged but not returned, so teardown goes on regardless. Code that must know
// whether a start succeeded calls GStreamer directly.
void SetState(GstElement* element, GstState state) {
  if (gst_element_set_state(element, state) == GST_STATE_CHANGE_FAILURE)
    LOG(LS_WARNING) << "MediaEngine: " << GST_ELEMENT_NAME(element) << " refused state "
                    << gst_element_state_get_name(state);
}

GstCaps* CapsFromString(const std::string& text) {
  return gst_caps_from_string(text.c_str());
}

// The camera's picture as the encoders take it: |format|'s size, at its
// rate where the camera has it (the first structure), else at any rate.
GstCaps* CaptureCaps(const VideoFormat& format) {
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420",
                                      "width", G_TYPE_INT, format.width, "height", G_TYPE_INT,
                                      format.height, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1,
                                      1, nullptr);
  if (format.interval > 0) {
    // In thousandths of a picture per second: 33333333 ns is 30/1.
    const int64_t milli = std::min<int64_t>(
        G_MAXINT, std::llround(1e3 * VideoFormat::kNsPerSecond / format.interval));
    // The gcd reduces the fraction: 33366667 ns gives 29970 thousandths, the gcd with 1000 is 10,
    // and the rate becomes 2997/100. For 33333333 ns it is 30000, gcd 1000, so 30/1.
    const int64_t common = std::gcd<int64_t>(milli, 1000);
    const gint num = static_cast<gint>(milli / common), den = static_cast<gint>(1000 / common);
    GstStructure* paced = gst_structure_copy(gst_caps_get_structure(caps, 0));
    gst_structure_set(paced, "framerate", GST_TYPE_FRACTION, num, den, nullptr);
    GstCaps* preferred = gst_caps_new_empty();
    gst_caps_append_structure(preferred, paced);
    // The merge takes over both caps. The structure with the rate stays first, which negotiation
    // prefers; the one without a rate follows as the fallback.
    caps = gst_caps_merge(preferred, caps);
  }
  return caps;
}

}  // namespace

// One content of one session: its sending branch, its rtpbin session, its
// receiving chain and the guard of what comes in.
struct MediaEngine::Stream {
  MediaEngine* engine = nullptr;
  SessionMedia* session = nullptr;
  bool video = false;
  // -1 marks a stream that was never begun or is already destroyed. DestroyStream returns at once
  // on it, and the key frame and camera calls test it before they touch the video branch.
  int rtp_session = -1;
  DatagramChannel* channel = nullptr;
  // What this stream added to the pipeline. The bin owns the elements; the list is there to start,
  // stop and remove them together.
  std::vector<GstElement*> elements;
  // Each pad with the element it was requested from. The entry holds the reference that the
  // request returned, so teardown has to release the pad and also unref it.
  std::vector<std::pair<GstElement*, GstPad*>> request_pads;
  // Borrowed: the reference is the one in |request_pads|.
  GstPad* tee_pad = nullptr;
  // Video only: shut until GiveCamera opens it, so nothing is encoded for a session without the
  // camera.
  GstElement* valve = nullptr;
  GstElement* mute = nullptr;  // audio: the microphone towards this session
  GstElement* encoder = nullptr;
  GstElement* depay = nullptr;
  // Made by BuildStream, then used by the Guard probe alone; other threads learn the ssrc through
  // |remote_ssrc|.
  std::unique_ptr<RtpPacketGuard> guard;
  std::atomic<uint64_t> inspected{0};
  std::atomic<uint64_t> dropped{0};
  std::atomic<uint32_t> remote_ssrc{0};
  std::atomic<bool> decoded{false};  // a picture has been decoded
  // Running number for the key frame requests; touched on the worker only.
  uint32_t key_unit_count = 0;
};

struct MediaEngine::SessionMedia {
  std::string id;
  // 0 when the session named none; GiveCamera then accepts whatever ssrc it is given.
  uint32_t local_video_ssrc = 0;
  bool muted = false;
  Stream audio;
  Stream video;
  // Follows the valve. SetCaptureFormat reads it to ask for key frames only where pictures are
  // being sent.
  bool has_camera = false;
};

// C callbacks.
class MediaEngine::Glue {
 public:
  static gboolean Bus(GstBus*, GstMessage* message, gpointer data) {
    return static_cast<MediaEngine*>(data)->OnBusMessage(message);
  }
  // On the thread that posts: a camera's error is known before its
  // streaming ends, whenever the worker gets to the message.
  static GstBusSyncReply BusSync(GstBus*, GstMessage* message, gpointer data) {
    MediaEngine* engine = static_cast<MediaEngine*>(data);
    // Null while no camera is open or while ApplyCamera is replacing it. The ancestor test below
    // matters for a camera that is a bin, whose error comes from an element inside it.
    GstObject* camera = GST_OBJECT(engine->streaming_camera_.load());
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && camera &&
        (message->src == camera || gst_object_has_as_ancestor(message->src, camera)))
      engine->camera_failed_.store(true);
    // The message stays on the bus, so OnBusMessage still logs it later on the worker.
    return GST_BUS_PASS;
  }
  static void PadAdded(GstElement*, GstPad* pad, gpointer data) {
    static_cast<MediaEngine*>(data)->OnRtpPadAdded(pad);
  }
  static GstPadProbeReturn Guard(GstPad*, GstPadProbeInfo* info, gpointer data) {
    Stream* stream = static_cast<Stream*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    // Counted before any test, so a buffer that cannot be mapped or is refused appears in both
    // counters.
    stream->inspected.fetch_add(1);
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      stream->dropped.fetch_add(1);
      return GST_PAD_PROBE_DROP;
    }
    const bool admit = stream->guard->Admit(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    if (admit) {
      // Published through an atomic because OnVideoSample picks its renderer by this ssrc on
      // another streaming thread.
      stream->remote_ssrc.store(stream->guard->ssrc());
      return GST_PAD_PROBE_OK;
    }
    stream->dropped.fetch_add(1);
    return GST_PAD_PROBE_DROP;
  }
  static GstPadProbeReturn RtcpSize(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // RTCP is checked for size alone and does not go through |guard|, but it adds to the same two
    // counters as the stream's RTP.
    static_cast<Stream*>(data)->inspected.fetch_add(1);
    if (buffer && gst_buffer_get_size(buffer) <= RtpPacketGuard::kMaxPacketSize)
      return GST_PAD_PROBE_OK;
    static_cast<Stream*>(data)->dropped.fetch_add(1);
    return GST_PAD_PROBE_DROP;
  }
  static GstFlowReturn VideoSample(GstAppSink* sink, gpointer data) {
    Stream* stream = static_cast<Stream*>(data);
    stream->engine->OnVideoSample(stream, GST_ELEMENT(sink));
    return GST_FLOW_OK;
  }
  static GstFlowReturn PreviewSample(GstAppSink* sink, gpointer data) {
    static_cast<MediaEngine*>(data)->OnPreviewSample(GST_ELEMENT(sink));
    return GST_FLOW_OK;
  }
  static GstPadProbeReturn DrawCounter(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    MediaEngine* engine = static_cast<MediaEngine*>(data);
    if (!engine->test_camera_.load())
      return GST_PAD_PROBE_OK;
    // Read anew for each buffer, since SetCaptureFormat can change the size while the camera runs.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
      return GST_PAD_PROBE_OK;
    GstVideoInfo vinfo;
    const bool ok = gst_video_info_from_caps(&vinfo, caps);
    gst_caps_unref(caps);
    // Pictures below the pattern's minimum pass undrawn and use up no counter value.
    if (!ok || GST_VIDEO_INFO_WIDTH(&vinfo) < TestPattern::kMinWidth ||
        GST_VIDEO_INFO_HEIGHT(&vinfo) < TestPattern::kBlock)
      return GST_PAD_PROBE_OK;
    // This may return a copy and gives up the old reference, so the probe info must be pointed at
    // the result; otherwise the pad would push a buffer it no longer holds.
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &vinfo, buffer, GST_MAP_WRITE)) {
      // Plane 0 is the luma of the I420 picture that the capture filter demands. The cast wraps
      // the counter: the value 65536 is drawn as 0 again.
      TestPattern::DrawLuma(static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                            GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                            static_cast<uint16_t>(engine->camera_frames_.fetch_add(1)));
      gst_video_frame_unmap(&frame);
    }
    return GST_PAD_PROBE_OK;
  }
  // A camera that fails (a V4L2 camera pulled out) ends its stream; the
  // sessions' encoders and the preview must not end with it: the next
  // camera goes on in the same streams.
  static GstPadProbeReturn CameraEnd(GstPad*, GstPadProbeInfo* info, gpointer) {
    return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS ? GST_PAD_PROBE_DROP
                                                                           : GST_PAD_PROBE_OK;
  }
  static GstPadProbeReturn SwapBlocked(GstPad*, GstPadProbeInfo*, gpointer data) {
    MediaEngine* engine = static_cast<MediaEngine*>(data);
    // Called with the pad blocked. OK from a blocking probe leaves the pad blocked, so the data
    // waits until SwapOutputSink removes the probe.
    engine->worker_->Post(engine, MSG_SWAP_SINK);
    return GST_PAD_PROBE_OK;
  }
};

MediaEngine::MediaEngine(rtc::Thread* worker, const Options& options)
    : worker_(worker),
      options_(options),
      capture_format_(options.capture_width, options.capture_height),
      tone_hz_(options.tone_hz) {
  // The constructor returns only when the worker has built everything, so calls that follow find a
  // complete pipeline.
  worker_->Invoke<void>([this] { BuildPipeline(); });
}

MediaEngine::~MediaEngine() {
  // The order matters: stopping the pipeline ends the streaming threads that can post
  // MSG_SWAP_SINK, and only then does clearing the queue make sure that no message for this engine
  // is left behind.
  worker_->Invoke<void>([this] { DestroyPipeline(); });
  worker_->Clear(this);
  ClearPendingMessages();
}

void MediaEngine::OnMessage(rtc::Message* msg) {
  delete msg->pdata;
  if (msg->message_id == MSG_SWAP_SINK)
    SwapOutputSink();
}

// Makes an element and hands it to the pipeline, which takes over its floating reference. The
// pointer returned is borrowed and goes stale when the element leaves the bin. Null, with an error
// in the log, when the plugin is not installed.
GstElement* MediaEngine::Add(const char* factory, const char* name) {
  GstElement* element = gst_element_factory_make(factory, name);
  if (!element) {
    LOG(LS_ERROR) << "MediaEngine: no GStreamer element " << factory;
    return nullptr;
  }
  gst_bin_add(GST_BIN(pipeline_), element);
  return element;
}

void MediaEngine::BuildPipeline() {
  if (!gst_is_initialized())
    gst_init(nullptr, nullptr);
  const int index = g_engine_count.fetch_add(1);
  pipeline_ = gst_pipeline_new(("room-media-" + std::to_string(index)).c_str());
  // Devices come and go; the pipeline's clock must not go with them.
  GstClock* clock = gst_system_clock_obtain();
  gst_pipeline_use_clock(GST_PIPELINE(pipeline_), clock);
  gst_object_unref(clock);

  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
  bus_source_ = gst_bus_create_watch(bus);
  g_source_set_callback(bus_source_, G_SOURCE_FUNC(&Glue::Bus), this, nullptr);
  // Attached to the worker's main context, so OnBusMessage runs on the worker and needs no lock.
  g_source_attach(bus_source_, worker_->context());
  gst_bus_set_sync_handler(bus, &Glue::BusSync, this, nullptr);
  gst_object_unref(bus);

  rtpbin_ = Add("rtpbin");
  // Lip sync delays the stream that arrives earlier by as much as the
  // other arrives later, up to three seconds by default: a peer's video that
  // a loaded machine encodes seconds late would delay its voice as much.
  // Offsets beyond the bound are not applied.
  g_object_set(rtpbin_, "latency", static_cast<guint>(kJitterBufferMs), "max-ts-offset",
               static_cast<gint64>(kMaxLipSyncDelayMs) * GST_MSECOND, nullptr);
  // rtpbin adds a pad when it first hears a remote source, on a streaming thread; that is why
  // OnRtpPadAdded looks its stream up under a mutex.
  g_signal_connect(rtpbin_, "pad-added", G_CALLBACK(&Glue::PadAdded), this);

  // Microphone: the source is put in front of |mic_convert_| by ApplyInput.
  const std::string probe_name = "echo-probe-" + std::to_string(index);
  mic_convert_ = Add("audioconvert");
  GstElement* resample = Add("audioresample");
  GstElement* caps = Add("capsfilter");
  GstCaps* mic = gst_caps_from_string(kMicCaps);
  g_object_set(caps, "caps", mic, nullptr);
  gst_caps_unref(mic);
  GstCaps* raw = gst_caps_from_string(kRawAudioCaps);
  mic_volume_ = Add("volume");
  // The canceller subtracts what the echo probe hears on its way to the speaker. The two find each
  // other by |probe_name| alone, so both must be given the same string.
  dsp_ = Add("webrtcdsp");
  if (dsp_)
    g_object_set(dsp_, "probe", probe_name.c_str(), nullptr);
  audio_tee_ = Add("tee");
  // Without this a tee with no branch returns "not linked" to the source, whose streaming then
  // stops; the capture has to survive having no session.
  g_object_set(audio_tee_, "allow-not-linked", TRUE, nullptr);
  gst_element_link_many(mic_convert_, resample, caps, mic_volume_, dsp_, audio_tee_, nullptr);

  // Speaker: the sink is put behind |speaker_volume_| by ApplyOutput.
  mixer_ = Add("audiomixer");
  // Some slack for decoders that a loaded machine runs late: without it the
  // mixer plays silence in their place (20 ms more from mouth to ear).
  g_object_set(mixer_, "start-time-selection", 1 /* first */, "latency",
               G_GUINT64_CONSTANT(20000000), nullptr);
  GstElement* out_convert = Add("audioconvert");
  GstElement* out_resample = Add("audioresample");
  GstElement* out_caps = Add("capsfilter");
  g_object_set(out_caps, "caps", raw, nullptr);
  gst_caps_unref(raw);
  GstElement* echo_probe = Add("webrtcechoprobe", probe_name.c_str());
  speaker_volume_ = Add("volume");
  gst_element_link_many(mixer_, out_convert, out_resample, out_caps, echo_probe,
                        speaker_volume_, nullptr);

  // Camera: the source is put in front of |camera_convert_| by ApplyCamera.
  camera_convert_ = Add("videoconvert");
  GstElement* scale = Add("videoscale");
  camera_caps_ = Add("capsfilter");
  GstCaps* vcaps = CaptureCaps(capture_format_);
  // A new capture format lets the pictures already on their way pass.
  g_object_set(camera_caps_, "caps", vcaps, "caps-change-mode", 1 /* delayed */, nullptr);
  gst_caps_unref(vcaps);
  video_tee_ = Add("tee");
  g_object_set(video_tee_, "allow-not-linked", TRUE, nullptr);
  gst_element_link_many(camera_convert_, scale, camera_caps_, video_tee_, nullptr);
  // Behind the filter the size and format are final, and ahead of the tee one drawing serves
  // everybody: each session and the preview see the same number on the same picture.
  GstPad* counter_pad = gst_element_get_static_pad(camera_caps_, "src");
  gst_pad_add_probe(counter_pad, GST_PAD_PROBE_TYPE_BUFFER, &Glue::DrawCounter, this,
                    nullptr);
  gst_object_unref(counter_pad);
  // The probe sits on the converter, which stays, and not on the source, which ApplyCamera
  // replaces; so one probe serves each camera that comes.
  GstPad* camera_pad = gst_element_get_static_pad(camera_convert_, "sink");
  gst_pad_add_probe(camera_pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &Glue::CameraEnd, nullptr,
                    nullptr);
  gst_object_unref(camera_pad);
}

void MediaEngine::DestroyPipeline() {
  {
    std::lock_guard<std::mutex> lock(render_mutex_);
    preview_ = Attachment();
  }
  // The ids are copied first because DoRemoveSession erases from |sessions_| and would invalidate
  // the iterator of a loop over it.
  std::vector<std::string> ids;
  for (const auto& entry : sessions_)
    ids.push_back(entry.first);
  for (const std::string& id : ids)
    DoRemoveSession(id);
  if (pipeline_) {
    // An element must reach NULL before its last reference goes, and getting there also waits for
    // the streaming threads to finish.
    SetState(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
  }
  if (bus_source_) {
    // Destroying detaches the watch from the worker's context; the unref then gives up the
    // reference that gst_bus_create_watch returned.
    g_source_destroy(bus_source_);
    g_source_unref(bus_source_);
    bus_source_ = nullptr;
  }
}

bool MediaEngine::OnBusMessage(GstMessage* message) {
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &debug);
      else
        gst_message_parse_warning(message, &error, &debug);
      LOG_V(GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ? rtc::LS_ERROR : rtc::LS_WARNING)
          << "MediaEngine: " << GST_OBJECT_NAME(message->src) << ": "
          << (error ? error->message : "") << " (" << (debug ? debug : "") << ")";
      g_clear_error(&error);
      g_free(debug);
      break;
    }
    default:
      break;
  }
  // True keeps the watch installed; false would remove it, and later errors would go unlogged.
  return true;
}

// Turns a stored choice into a device name. A stored name is taken as it is, whether or not the
// device is there now. An empty one stands for the first device listed at this moment, so two
// calls can give different names when devices come or go; only this case asks the device monitor.
std::string MediaEngine::Resolve(const std::string& stored, int kind) const {
  if (!stored.empty())
    return stored;
  std::vector<MediaDevices::Device> devices =
      MediaDevices::List(static_cast<MediaDevices::Kind>(kind));
  return devices.empty() ? std::string() : devices.front().name;
}

bool MediaEngine::ApplyDevices() {
  // Set even if a device fails below: UpdatePlaying then does not try again by itself, but the
  // next device setter does.
  devices_applied_ = true;
  bool ok = ApplyInput();
  // The call stands to the left of &&, so a microphone that fails does not keep the speaker and
  // the camera from being set up.
  ok = ApplyOutput() && ok;
  ok = ApplyCamera() && ok;
  ApplyVolumes();
  return ok;
}

// Brings the source in line with |input_name_| with as little disturbance as possible: nothing
// when the device is unchanged, a property change from one PulseAudio device to another, and a new
// element only when there is none yet or a test device is involved.
bool MediaEngine::ApplyInput() {
  const std::string name = Resolve(input_name_, MediaDevices::AUDIO_INPUT);
  const bool test = name == kTestToneDevice;
  if (mic_source_ && name == active_input_)
    return true;
  if (mic_source_ && !test && !MediaDevices::IsTestDevice(active_input_)) {
    // PulseAudio moves the running stream.
    g_object_set(mic_source_, "device", name.c_str(), nullptr);
    active_input_ = name;
    return true;
  }
  if (mic_source_) {
    // Stopped before it leaves the bin, since the bin holds the last reference and removing the
    // source frees it.
    SetState(mic_source_, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline_), mic_source_);
    mic_source_ = nullptr;
  }
  GstElement* source = gst_element_factory_make(test ? "audiotestsrc" : "pulsesrc", nullptr);
  if (!source)
    return false;
  if (test) {
    // 480 samples are 10 ms at 48000 Hz.
    g_object_set(source, "is-live", TRUE, "wave", 0 /* sine */, "freq",
                 static_cast<double>(tone_hz_), "volume", 0.5, "samplesperbuffer", 480,
                 nullptr);
  } else {
    // Both times are in microseconds: a device buffer of 40 ms, read in steps of 10 ms.
    g_object_set(source, "device", name.c_str(), "buffer-time", G_GINT64_CONSTANT(40000),
                 "latency-time", G_GINT64_CONSTANT(10000), nullptr);
  }
  if (dsp_) {
    // A test tone has no room noise to clean, and the suppressor would take
    // a steady tone for noise.
    g_object_set(dsp_, "noise-suppression", test ? FALSE : TRUE, "gain-control",
                 test ? FALSE : TRUE, nullptr);
  }
  gst_bin_add(GST_BIN(pipeline_), source);
  if (!gst_element_link(source, mic_convert_)) {
    // The bin has already taken the source over, so removing it is what frees it. |mic_source_| is
    // still null here, and the next call starts afresh.
    gst_bin_remove(GST_BIN(pipeline_), source);
    return false;
  }
  mic_source_ = source;
  active_input_ = name;
  // An element added to a running pipeline does not start by itself. When the pipeline is stopped,
  // the later start in UpdatePlaying brings the source along.
  if (playing_ && !gst_element_sync_state_with_parent(mic_source_))
    return false;
  return true;
}

// Works like ApplyInput, but the sink has data flowing into it. Exchanging the element while
// playing therefore happens later: a blocking probe halts the stream, SwapBlocked posts a message
// and SwapOutputSink does the work. True can thus mean that the swap is under way, not that it has
// succeeded.
bool MediaEngine::ApplyOutput() {
  const std::string name = Resolve(output_name_, MediaDevices::AUDIO_OUTPUT);
  if (speaker_sink_ && name == active_output_)
    return true;
  if (speaker_sink_ && name != kTestRecorderDevice &&
      active_output_ != kTestRecorderDevice) {
    g_object_set(speaker_sink_, "device", name.c_str(), nullptr);
    active_output_ = name;
    return true;
  }
  // Done at once in these cases: without a sink nothing has to be halted, and in a stopped
  // pipeline no buffer would ever reach the blocking probe.
  if (!speaker_sink_ || !playing_) {
    SwapOutputSink();
    return speaker_sink_ != nullptr;
  }
  // Swapped once the stream between the volume and the sink stands still.
  if (!swap_probe_) {
    // One probe is enough for several changes in a row. SwapOutputSink resolves |output_name_|
    // again when it runs, so the last choice made before that wins.
    GstPad* pad = gst_element_get_static_pad(speaker_volume_, "src");
    swap_probe_ = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
                                    &Glue::SwapBlocked, this, nullptr);
    gst_object_unref(pad);
  }
  return true;
}

// Replaces whatever stands behind |speaker_volume_| by a sink for the current choice. It runs on
// the worker and needs the stream blocked, the pipeline stopped or no sink in place, because it
// unlinks the pad that the mixer's thread pushes through.
void MediaEngine::SwapOutputSink() {
  const std::string name = Resolve(output_name_, MediaDevices::AUDIO_OUTPUT);
  if (speaker_sink_) {
    SetState(speaker_sink_, GST_STATE_NULL);
    gst_element_unlink(speaker_volume_, speaker_sink_);
    gst_bin_remove(GST_BIN(pipeline_), speaker_sink_);
    speaker_sink_ = nullptr;
  }
  const bool test = name == kTestRecorderDevice;
  GstElement* sink = gst_element_factory_make(test ? "appsink" : "pulsesink", nullptr);
  if (sink) {
    if (test) {
      GstCaps* caps = gst_caps_from_string(kRawAudioCaps);
      // Synchronised to the clock as a real device would be, so the recording receives sound at
      // the pace at which it would be heard.
      g_object_set(sink, "caps", caps, "sync", TRUE, nullptr);
      gst_caps_unref(caps);
      AudioRecording::RecordAppSink(sink, recording_.get());
    } else {
      g_object_set(sink, "device", name.c_str(), "buffer-time", G_GINT64_CONSTANT(60000),
                   "latency-time", G_GINT64_CONSTANT(10000), nullptr);
    }
    // Nothing reaches the speaker before a session's audio does: the
    // pipeline must not wait for it to start (a preview plays alone).
    g_object_set(sink, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline_), sink);
    gst_element_link(speaker_volume_, sink);
    speaker_sink_ = sink;
    active_output_ = name;
    // |active_output_| has to be set first, because ApplyVolumes decides by it whether the new
    // sink or |speaker_volume_| carries the level.
    ApplyVolumes();
    if (playing_)
      gst_element_sync_state_with_parent(sink);
  }
  // Comes last, so that the waiting data flows into the new sink. It also runs when no sink could
  // be made: a probe left in place would keep the mixer's thread blocked.
  if (swap_probe_) {
    GstPad* pad = gst_element_get_static_pad(speaker_volume_, "src");
    gst_pad_remove_probe(pad, swap_probe_);
    gst_object_unref(pad);
    swap_probe_ = 0;
  }
}

// Opens the chosen camera in front of |camera_convert_|. Unlike the audio devices, a running
// camera is never redirected by a property: each change makes a new source, while the converter,
// the tee and the branches behind it stay.
bool MediaEngine::ApplyCamera() {
  const std::string name = Resolve(camera_name_, MediaDevices::VIDEO_CAPTURE);
  // A camera whose streaming failed (pulled out) is opened anew, also the
  // same one once it is back.
  if (camera_source_ && name == active_camera_ && !camera_failed_.load())
    return true;
  if (camera_source_) {
    if (camera_failed_.load())
      LOG(LS_WARNING) << "MediaEngine: the camera " << active_camera_ << " had failed";
    // Cleared before the stop, so that BusSync no longer compares messages with a source that is
    // about to be freed.
    streaming_camera_.store(nullptr);
    SetState(camera_source_, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline_), camera_source_);
    camera_source_ = nullptr;
  }
  const bool test = name == kTestCameraDevice;
  // A camera is made by its device's provider, as the monitor lists it.
  GstElement* source = test ? gst_element_factory_make("videotestsrc", nullptr)
                            : MediaDevices::CreateElement(MediaDevices::VIDEO_CAPTURE, name);
  // The old source is gone by now, so the engine is left without a camera. |camera_source_| stays
  // null, which makes the next ApplyCamera try again even for the same name.
  if (!source) {
    LOG(LS_WARNING) << "MediaEngine: no camera " << name;
    return false;
  }
  if (test)
    g_object_set(source, "is-live", TRUE, "pattern", 2 /* black */, nullptr);
  gst_bin_add(GST_BIN(pipeline_), source);
  if (!gst_element_link(source, camera_convert_)) {
    gst_bin_remove(GST_BIN(pipeline_), source);
    return false;
  }
  // Held up by an encoder, the camera would hand over every picture it took
  // meanwhile, later and later (the test camera makes up each one it
  // missed): the call's video fell seconds behind on a loaded machine.
  GstPad* source_pad = gst_element_get_static_pad(source, "src");
  // The pointer is not kept, because the gate belongs to this source's pad and goes with it; each
  // new camera gets a new gate.
  LateFrameGate::Attach(source_pad, static_cast<uint64_t>(kMaxCameraLagMs) * GST_MSECOND);
  gst_object_unref(source_pad);
  test_camera_.store(test);
  // Reset before the new source is published and started. Its first error can come as soon as it
  // starts, and clearing the flag afterwards could wipe that out.
  camera_failed_.store(false);
  streaming_camera_.store(source);
  camera_source_ = source;
  active_camera_ = name;
  if (playing_ && !gst_element_sync_state_with_parent(camera_source_))
    return false;
  return true;
}

// Applies each level at exactly one point. PulseAudio elements take it in their own "volume" and
// the pipeline's volume element stays at 1.0; with a test device the volume element does the work
// instead. Setting both would apply the level twice: half volume would come out as 0.5 * 0.5 =
// 0.25.
void MediaEngine::ApplyVolumes() {
  const double speaker = static_cast<double>(speaker_level_) / kMaxVolume;
  const double mic = static_cast<double>(mic_level_) / kMaxVolume;
  const bool test_out = active_output_ == kTestRecorderDevice;
  const bool test_in = active_input_ == kTestToneDevice;
  if (speaker_sink_ && !test_out)
    g_object_set(speaker_sink_, "volume", speaker, nullptr);
  g_object_set(speaker_volume_, "volume", test_out ? speaker : 1.0, nullptr);
  if (mic_source_ && !test_in)
    g_object_set(mic_source_, "volume", mic, nullptr);
  // The mute is on this element for both kinds of source. It lies ahead of the tee, so it silences
  // the microphone for all sessions together.
  g_object_set(mic_volume_, "volume", test_in ? mic : 1.0, "mute", muted_ ? TRUE : FALSE,
               nullptr);
}

bool MediaEngine::AddSession(const MediaSessionStreams& streams) {
  // Invoke returns when the worker is done, which is why the lambdas here and below can capture
  // arguments and locals by reference.
  return worker_->Invoke<bool>([&] { return DoAddSession(streams); });
}

// Translates negotiated contents into the engine's own description: for each audio or video
// content it looks up the channel by content name and takes the payload number agreed for Opus or
// VP8. A single such content without a channel or codec refuses the whole session before anything
// is built. The session starts muted and without the camera; SetMute and GiveCamera change that.
bool MediaEngine::AddSession(const MediaSessionParams& params) {
  MediaSessionStreams streams;
  streams.session_id = params.session_id;
  streams.muted = true;
  for (const NegotiatedContent& content : params.contents) {
    const bool video = content.media == CN_VIDEO;
    if (!video && content.media != CN_AUDIO)
      continue;
    auto channel = params.channels.find(content.name);
    const RtpCodec wanted = video ? Vp8Codec() : OpusCodec();
    auto codec = std::find_if(content.codecs.begin(), content.codecs.end(),
                              [&](const RtpCodec& c) { return c.SameFormat(wanted); });
    if (channel == params.channels.end() || !channel->second ||
        codec == content.codecs.end()) {
      LOG(LS_WARNING) << "MediaEngine: session " << params.session_id << " content "
                      << content.name << " has no channel or codec the engine carries";
      return false;
    }
    MediaStreamParams& stream = video ? streams.video : streams.audio;
    stream.channel = channel->second;
    stream.payload_type = codec->id;
    // Only the first ssrc of a content is used. 0 stands for none given, and BuildStream then
    // leaves the payloader its own.
    stream.local_ssrc = content.local_ssrcs.empty() ? 0 : content.local_ssrcs.front();
    stream.remote_ssrc = content.remote_ssrcs.empty() ? 0 : content.remote_ssrcs.front();
  }
  return AddSession(streams);
}

void MediaEngine::RemoveSession(const std::string& session_id) {
  worker_->Invoke<void>([&] { DoRemoveSession(session_id); });
}

bool MediaEngine::HasSession(const std::string& session_id) const {
  return worker_->Invoke<bool>([&] { return sessions_.count(session_id) > 0; });
}

// Builds the streams, enters the session in the map, starts the pipeline if it stands still and
// only then lets the channels gather. An empty or repeated id, or a request without any channel,
// is refused before anything is created.
bool MediaEngine::DoAddSession(const MediaSessionStreams& params) {
  if (!pipeline_ || params.session_id.empty() || sessions_.count(params.session_id))
    return false;
  if (!params.audio.channel && !params.video.channel)
    return false;
  for (const MediaStreamParams* p : {&params.audio, &params.video}) {
    // The engine reads the agent and receives the channel's signals without a lock, which is right
    // only when the channel's thread is the worker itself.
    if (p->channel && (p->channel->network_thread() != worker_ || !p->channel->agent())) {
      LOG(LS_ERROR) << "MediaEngine: the channel of session " << params.session_id
                    << " does not run on the media worker";
      return false;
    }
  }
  std::unique_ptr<SessionMedia> session(new SessionMedia);
  session->id = params.session_id;
  session->local_video_ssrc = params.video.local_ssrc;
  session->muted = params.muted;
  session->audio.video = false;
  session->video.video = true;
  bool ok = true;
  if (params.audio.channel)
    ok = BuildStream(session.get(), &session->audio, params.audio);
  if (ok && params.video.channel)
    ok = BuildStream(session.get(), &session->video, params.video);
  if (!ok) {
    // DestroyStream copes with a stream that stopped half way and returns at once for one that was
    // never begun, so both can be passed without asking how far the build got.
    DestroyStream(&session->audio);
    DestroyStream(&session->video);
    return false;
  }
  // The map takes over the unique_ptr but the object stays where it is, so |raw| and the Stream
  // pointers given to probes and callbacks remain valid.
  SessionMedia* raw = session.get();
  sessions_[params.session_id] = std::move(session);
  // Decides by whether |sessions_| is empty, so it has to follow the insertion for the first
  // session to start the pipeline.
  UpdatePlaying();
  // The receivers are attached: the checks of the peer find them.
  for (Stream* stream : {&raw->audio, &raw->video}) {
    if (stream->channel)
      stream->channel->StartGathering();
  }
  return true;
}

// Builds one stream: receiving chain, sending branch, transport, and the link to the capture last.
// A step that fails returns false and leaves things as they are. That is enough because each
// element and requested pad is recorded as soon as it exists, and DestroyStream works from those
// records.
bool MediaEngine::BuildStream(SessionMedia* session, Stream* stream,
                              const MediaStreamParams& params) {
  stream->engine = this;
  stream->session = session;
  stream->channel = params.channel;
  // Numbers are not reused within an engine, so a pad that rtpbin adds late for a removed stream
  // cannot be taken for one of a newer stream.
  stream->rtp_session = next_rtp_session_++;
  const bool video = stream->video;
  // 0 is a possible payload type, so only a negative value selects the engine's default.
  const int pt = params.payload_type >= 0 ? params.payload_type
                                           : (video ? kVp8PayloadType : kOpusPayloadType);
  stream->guard.reset(new RtpPacketGuard(
      video ? RtpPacketGuard::CODEC_VP8 : RtpPacketGuard::CODEC_OPUS, pt, params.remote_ssrc));
  const std::string n = std::to_string(stream->rtp_session);
  NiceAgent* agent = params.channel->agent();
  const guint stream_id = params.channel->stream_id();

  auto add = [&](const char* factory) {
    GstElement* e = Add(factory);
    if (e)
      stream->elements.push_back(e);
    return e;
  };
  // The names given for rtpbin end in the session number, which joins the pads of one stream:
  // number 3 requests send_rtp_sink_3, recv_rtp_sink_3 and so on.
  auto request = [&](GstElement* element, const std::string& name) {
    GstPad* pad = gst_element_request_pad_simple(element, name.c_str());
    if (pad)
      stream->request_pads.push_back({element, pad});
    return pad;
  };
  auto link_to = [&](GstElement* from, GstPad* sink) {
    GstPad* src = gst_element_get_static_pad(from, "src");
    bool ok = sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
    gst_object_unref(src);
    return ok;
  };
  // For a pad that rtpbin makes by itself: send_rtp_src appears once send_rtp_sink has been
  // requested, so it is looked up and not requested, and only after the payloader is linked.
  auto link_from = [&](const std::string& src_name, GstElement* to) {
    GstPad* src = gst_element_get_static_pad(rtpbin_, src_name.c_str());
    GstPad* sink = gst_element_get_static_pad(to, "sink");
    bool ok = src && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
    if (src) gst_object_unref(src);
    gst_object_unref(sink);
    return ok;
  };

  // Receiving: decoder chain first, so that the pad rtpbin adds finds it.
  GstElement* tail = nullptr;
  if (video) {
    stream->depay = add("rtpvp8depay");
    // Holds back what arrives before a key frame, since the decoder could make no picture of it.
    g_object_set(stream->depay, "wait-for-keyframe", TRUE, nullptr);
    GstElement* dec = add("vp8dec");
    GstElement* convert = add("videoconvert");
    GstElement* caps = add("capsfilter");
    GstCaps* bgrx = gst_caps_from_string("video/x-raw,format=BGRx");
    g_object_set(caps, "caps", bgrx, nullptr);
    gst_caps_unref(bgrx);
    GstElement* sink = add("appsink");
    // Pictures are shown as they come, and when the renderer is slow the oldest of the two kept is
    // dropped instead of holding up the decoder. With "async" off, the pipeline's start does not
    // wait for a first picture from the peer.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 2, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_sample = &Glue::VideoSample;
    // The callback gets the raw stream pointer. This holds because DestroyStream stops the sink
    // before the session that contains the stream is freed.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, stream, nullptr);
    if (!gst_element_link_many(stream->depay, dec, convert, caps, sink, nullptr))
      return false;
  } else {
    stream->depay = add("rtpopusdepay");
    GstElement* dec = add("opusdec");
    GstElement* convert = add("audioconvert");
    GstElement* resample = add("audioresample");
    GstElement* caps = add("capsfilter");
    GstCaps* raw = gst_caps_from_string(kRawAudioCaps);
    g_object_set(caps, "caps", raw, nullptr);
    gst_caps_unref(raw);
    if (!gst_element_link_many(stream->depay, dec, convert, resample, caps, nullptr))
      return false;
    tail = caps;
    if (!link_to(tail, request(mixer_, "sink_%u")))
      return false;
  }

  // Sending.
  GstElement* queue = add("queue");
  // Two pictures of slack; a busy encoder then holds up the capture, whose
  // pictures taken too late the camera drops (ApplyCamera): what is sent
  // stays whole, in order and recent (a leaky queue here lost most of the
  // pictures on a loaded machine; a longer one holds them back longer).
  g_object_set(queue, "max-size-buffers", video ? 2u : 5u, "max-size-bytes", 0u,
               "max-size-time", G_GUINT64_CONSTANT(0), nullptr);
  GstElement* payloader;
  if (video) {
    stream->valve = add("valve");
    g_object_set(stream->valve, "drop", TRUE, nullptr);
    stream->encoder = add("vp8enc");
    // Set for low delay: deadline 1 is the encoder's real-time mode, and no pictures are held for
    // looking ahead. A key frame comes after 30 pictures at the latest, one second at 30 per
    // second, which bounds how long a receiver that lost data waits.
    g_object_set(stream->encoder, "deadline", G_GINT64_CONSTANT(1), "keyframe-max-dist", 30,
                 "lag-in-frames", 0, "cpu-used", 8, "threads", 2, "error-resilient", 1,
                 nullptr);
    payloader = add("rtpvp8pay");
    g_object_set(payloader, "pt", static_cast<guint>(pt), "picture-id-mode", 2, nullptr);
    if (!gst_element_link_many(queue, stream->valve, stream->encoder, payloader, nullptr))
      return false;
  } else {
    stream->mute = add("volume");
    // Set before the branch is linked to the microphone, so a session that starts muted does not
    // let out a moment of live sound.
    g_object_set(stream->mute, "mute", session->muted ? TRUE : FALSE, nullptr);
    stream->encoder = add("opusenc");
    // 10 ms frames: half the packetisation delay of the default.
    g_object_set(stream->encoder, "frame-size", 10, nullptr);
    payloader = add("rtpopuspay");
    g_object_set(payloader, "pt", static_cast<guint>(pt), nullptr);
    if (!gst_element_link_many(queue, stream->mute, stream->encoder, payloader, nullptr))
      return false;
  }
  if (params.local_ssrc)
    g_object_set(payloader, "ssrc", params.local_ssrc, nullptr);
  if (!link_to(payloader, request(rtpbin_, "send_rtp_sink_" + n)))
    return false;

  // The transport.
  GstElement* rtp_out = add("nicesink");
  GstElement* rtcp_out = add("nicesink");
  GstElement* rtp_in = add("nicesrc");
  GstElement* rtcp_in = add("nicesrc");
  GstElement* in_caps = add("capsfilter");
  // The four elements share one agent and one stream of it; the component number alone separates
  // RTP from RTCP.
  for (GstElement* e : {rtp_out, rtcp_out, rtp_in, rtcp_in}) {
    const bool rtcp = e == rtcp_out || e == rtcp_in;
    g_object_set(e, "agent", agent, "stream", stream_id, "component",
                 static_cast<guint>(rtcp ? DatagramChannel::kRtcpComponent
                                         : DatagramChannel::kRtpComponent),
                 nullptr);
  }
  // Packets leave as soon as they are made; waiting for their clock time would only add delay.
  // With "async" off, the pipeline does not wait for a first packet before it counts as started.
  for (GstElement* e : {rtp_out, rtcp_out})
    g_object_set(e, "sync", FALSE, "async", FALSE, nullptr);
  // What nicesrc delivers is plain bytes. rtpbin needs the clock rate to time the packets, and the
  // depayloader needs the encoding name to accept them, so the filter states both for the payload
  // type in use.
  std::string caps_text =
      video ? "application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload="
            : "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,"
              "encoding-params=(string)2,payload=";
  GstCaps* rtp_caps = CapsFromString(caps_text + std::to_string(pt));
  g_object_set(in_caps, "caps", rtp_caps, nullptr);
  gst_caps_unref(rtp_caps);
  if (!link_from("send_rtp_src_" + n, rtp_out))
    return false;
  {
    // Unlike the RTP output, rtpbin's RTCP output is a request pad, so it is recorded and released
    // with the others.
    GstPad* src = request(rtpbin_, "send_rtcp_src_" + n);
    GstPad* sink = gst_element_get_static_pad(rtcp_out, "sink");
    bool ok = src && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
    gst_object_unref(sink);
    if (!ok)
      return false;
  }
  if (!gst_element_link(rtp_in, in_caps) ||
      !link_to(in_caps, request(rtpbin_, "recv_rtp_sink_" + n)) ||
      !link_to(rtcp_in, request(rtpbin_, "recv_rtcp_sink_" + n)))
    return false;
  // The probe is on the source's own pad, so a packet is judged before rtpbin or a depayloader
  // gets to see it.
  GstPad* guarded = gst_element_get_static_pad(rtp_in, "src");
  gst_pad_add_probe(guarded, GST_PAD_PROBE_TYPE_BUFFER, &Glue::Guard, stream, nullptr);
  gst_object_unref(guarded);
  GstPad* rtcp_pad = gst_element_get_static_pad(rtcp_in, "src");
  gst_pad_add_probe(rtcp_pad, GST_PAD_PROBE_TYPE_BUFFER, &Glue::RtcpSize, stream, nullptr);
  gst_object_unref(rtcp_pad);

  {
    // Entered before the elements are started below: once packets flow, rtpbin can add its pad at
    // any moment, and OnRtpPadAdded ignores a pad whose session it does not find.
    std::lock_guard<std::mutex> lock(streams_mutex_);
    streams_by_rtp_session_[stream->rtp_session] = stream;
  }
  stream->channel->SignalNetworkWritableState.connect(this, &MediaEngine::OnNetworkWritable);
  // In a stopped pipeline nothing is started here; UpdatePlaying brings the branch up with the
  // rest once the session is in the map.
  if (playing_) {
    for (GstElement* e : stream->elements)
      gst_element_sync_state_with_parent(e);
  }
  // The capture reaches the branch last, once it runs: a picture pushed into
  // a branch still stopped comes back "flushing", and the tee hands that to
  // the capture source, whose streaming task then ends for good (the camera
  // of every other session and of the preview would stop).
  stream->tee_pad = request(video ? video_tee_ : audio_tee_, "src_%u");
  GstPad* queue_sink = gst_element_get_static_pad(queue, "sink");
  const bool linked =
      stream->tee_pad && gst_pad_link(stream->tee_pad, queue_sink) == GST_PAD_LINK_OK;
  gst_object_unref(queue_sink);
  return linked;
}

namespace {

// |pad| has to be a source pad, as gst_pad_unlink takes the source first. A pad without a peer is
// left alone.
void UnlinkFromPeer(GstPad* pad) {
  GstPad* peer = gst_pad_get_peer(pad);
  if (peer) {
    gst_pad_unlink(pad, peer);
    gst_object_unref(peer);
  }
}

// Unlinks the tee's |pad| from its branch between two pushes. A push under
// way when the branch stops comes back "flushing"; the tee hands that to the
// capture source, whose streaming task then ends for good, and the camera (or
// microphone) of every other session and of the preview stops. Waits for the
// push in flight, a few seconds at most.
void UnlinkWhenIdle(GstPad* pad) {
  struct Idle {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared between this function and the probe, because after a timeout the function returns while
  // the probe can still fire; the state must then still exist.
  auto idle = std::make_shared<Idle>();
  // The probe runs on the streaming thread when it is busy, which takes the
  // data from the pad's hook list under the pad's lock.
  auto* data = new std::shared_ptr<Idle>(idle);
  rtc::AnnounceHandOver(data);
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_IDLE,
      [](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
        rtc::AcceptHandOver(data);
        UnlinkFromPeer(pad);
        Idle* idle = static_cast<std::shared_ptr<Idle>*>(data)->get();
        std::lock_guard<std::mutex> lock(idle->mutex);
        idle->done = true;
        idle->cv.notify_all();
        // Takes the probe off after one run, which also calls the destroy notify that deletes
        // |data|.
        return GST_PAD_PROBE_REMOVE;
      },
      data, [](gpointer data) { delete static_cast<std::shared_ptr<Idle>*>(data); });
  // When nothing was being pushed, the probe has already run on this thread inside
  // gst_pad_add_probe, and |done| ends the wait at once.
  std::unique_lock<std::mutex> lock(idle->mutex);
  if (!idle->cv.wait_for(lock, std::chrono::seconds(5), [&] { return idle->done; })) {
    // The probe is still installed and takes this mutex when it fires, so the mutex is not held
    // while logging and unlinking.
    lock.unlock();
    LOG(LS_WARNING) << "MediaEngine: a branch stayed busy for 5 s; unlinked while it pushes";
    UnlinkFromPeer(pad);
  }
}

}  // namespace

// Takes a stream down on the worker, whether complete or half built. The order is what keeps it
// from hanging or stopping others: leave the stream map, let go of the mixer, unlink from the
// capture, stop the transport, stop the rest, release the remaining pads, remove the elements. A
// second call does nothing.
void MediaEngine::DestroyStream(Stream* stream) {
  if (stream->rtp_session < 0)
    return;
  {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    // From here on OnRtpPadAdded finds no stream for a pad that rtpbin still adds, and taking the
    // mutex waits for a lookup already under way.
    streams_by_rtp_session_.erase(stream->rtp_session);
  }
  if (stream->channel)
    stream->channel->SignalNetworkWritableState.disconnect(this);
  // A receiving branch can be held inside the mixer, waiting for it to take
  // a buffer, while the mixer's output stands blocked until this thread swaps
  // the speaker (ApplyOutput): stopping the branch would then wait for ever
  // for its streaming thread. Its mixer pad goes first, which lets that thread
  // go; what the branch still pushes is dropped before the pad.
  for (auto it = stream->request_pads.begin(); it != stream->request_pads.end();) {
    if (it->first != mixer_) {
      ++it;
      continue;
    }
    if (GstPad* peer = gst_pad_get_peer(it->second)) {
      gst_pad_add_probe(
          peer, GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM,
          [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; },
          nullptr, nullptr);
      gst_object_unref(peer);
    }
    gst_element_release_request_pad(it->first, it->second);
    gst_object_unref(it->second);
    // The entry must leave the list here, or the loop further down would release the same pad and
    // drop its reference a second time.
    it = stream->request_pads.erase(it);
  }
  // Sources and the transport first: nothing is pushed into what goes next.
  if (stream->tee_pad)
    UnlinkWhenIdle(stream->tee_pad);
  for (GstElement* e : stream->elements) {
    const char* factory = GST_OBJECT_NAME(gst_element_get_factory(e));
    if (g_str_equal(factory, "nicesrc") || g_str_equal(factory, "nicesink"))
      SetState(e, GST_STATE_NULL);
  }
  for (GstElement* e : stream->elements)
    SetState(e, GST_STATE_NULL);
  // The pads of rtpbin and the tee follow only now, when no element of this stream is running that
  // could still push through them.
  for (auto& entry : stream->request_pads) {
    gst_element_release_request_pad(entry.first, entry.second);
    gst_object_unref(entry.second);
  }
  stream->request_pads.clear();
  stream->tee_pad = nullptr;
  for (GstElement* e : stream->elements)
    gst_bin_remove(GST_BIN(pipeline_), e);
  stream->elements.clear();
  stream->rtp_session = -1;
}

void MediaEngine::DoRemoveSession(const std::string& session_id) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end())
    return;
  {
    // Never render into a window that goes with the session.
    std::lock_guard<std::mutex> lock(render_mutex_);
    // The key is the pair of session and ssrc, so one session can have several renderers and each
    // of them has to go.
    for (auto r = renderers_.begin(); r != renderers_.end();) {
      if (r->first.first == session_id)
        r = renderers_.erase(r);
      else
        ++r;
    }
  }
  // |render_mutex_| is free again at this point, and has to be: stopping an appsink waits for its
  // streaming thread, which may be waiting for that mutex in OnVideoSample. The session is erased
  // only after both streams have stopped, as their callbacks point into it.
  DestroyStream(&it->second->audio);
  DestroyStream(&it->second->video);
  sessions_.erase(it);
  UpdatePlaying();
}

// Starts the pipeline when the first session or preview appears and stops it when neither is left.
// It is called after each change to |sessions_| or |preview_|. If no setter has applied the
// devices before, the first start does so, and an engine that is never used opens none.
void MediaEngine::UpdatePlaying() {
  bool previewing;
  {
    std::lock_guard<std::mutex> lock(render_mutex_);
    previewing = preview_.renderer != nullptr;
  }
  const bool wanted = !sessions_.empty() || previewing;
  if (wanted && !playing_) {
    if (!devices_applied_)
      ApplyDevices();
    // Raised after ApplyDevices, which therefore starts no element on its own; the state change of
    // the whole pipeline takes them along together.
    playing_ = true;
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
      LOG(LS_ERROR) << "MediaEngine: the pipeline did not start";
  } else if (!wanted && playing_) {
    // NULL also closes the microphone and the camera, so they are not held while nobody needs
    // them.
    SetState(pipeline_, GST_STATE_NULL);
    playing_ = false;
    // A swap that was waiting for the pad to block would not come about in a stopped pipeline, so
    // it is done here. |playing_| is already false, which keeps the new sink from being started.
    if (swap_probe_)
      SwapOutputSink();
  }
}

// Builds the preview branch on first use and keeps it from then on. When the preview is switched
// off the branch stays, and OnPreviewSample lets its pictures go unused.
bool MediaEngine::BuildPreview() {
  if (preview_sink_)
    return true;
  GstElement* queue = Add("queue");
  GstElement* convert = Add("videoconvert");
  GstElement* caps = Add("capsfilter");
  GstElement* sink = Add("appsink");
  if (!queue || !convert || !caps || !sink)
    return false;
  // The preview never holds up the encoders: it drops what it cannot show.
  g_object_set(queue, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time",
               G_GUINT64_CONSTANT(0), "leaky", 2 /* downstream */, nullptr);
  GstCaps* bgrx = gst_caps_from_string("video/x-raw,format=BGRx");
  g_object_set(caps, "caps", bgrx, nullptr);
  gst_caps_unref(bgrx);
  g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 2, "drop", TRUE, nullptr);
  GstAppSinkCallbacks callbacks = {};
  callbacks.new_sample = &Glue::PreviewSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
  if (!gst_element_link_many(queue, convert, caps, sink, nullptr))
    return false;
  if (playing_) {
    for (GstElement* e : {queue, convert, caps, sink})
      gst_element_sync_state_with_parent(e);
  }
  // Linked to the capture once it runs (see BuildStream).
  if (!gst_element_link(video_tee_, queue))
    return false;
  // Set last: a value here says that the whole branch exists and is linked.
  preview_sink_ = sink;
  return true;
}

bool MediaEngine::SetPreviewRenderer(VideoRenderer* renderer) {
  return worker_->Invoke<bool>([&] {
    if (renderer && !BuildPreview())
      return false;
    {
      std::lock_guard<std::mutex> lock(render_mutex_);
      // A null |renderer| ends the preview. OnPreviewSample renders under this mutex, so once the
      // assignment is made the previous renderer is not called again.
      preview_ = Attachment{renderer};
    }
    // Outside the block above, because UpdatePlaying locks |render_mutex_| itself and a std::mutex
    // cannot be taken twice by one thread.
    UpdatePlaying();
    return true;
  });
}

bool MediaEngine::SetCaptureFormat(const VideoFormat& format) {
  // The upper bounds are those RtpPacketGuard has for pictures. An interval of 0 is accepted and
  // leaves the rate to the camera.
  if (format.width <= 0 || format.height <= 0 || format.width > RtpPacketGuard::kMaxWidth ||
      format.height > RtpPacketGuard::kMaxHeight || format.interval < 0) {
    LOG(LS_WARNING) << "MediaEngine: capture format " << format.width << "x" << format.height
                    << " refused";
    return false;
  }
  return worker_->Invoke<bool>([&] {
    if (format == capture_format_)
      return true;
    capture_format_ = format;
    // The filter asks the camera for the new size when its caps change; the
    // scaler makes it where the camera has no such mode. The encoders start
    // afresh at the new size, each with a key frame, asked for here too.
    GstCaps* caps = CaptureCaps(format);
    g_object_set(camera_caps_, "caps", caps, nullptr);
    gst_caps_unref(caps);
    for (auto& entry : sessions_) {
      // Sessions without the camera are passed over; they get their key frame from GiveCamera when
      // the valve opens.
      if (entry.second->has_camera && entry.second->video.rtp_session >= 0)
        ForceKeyFrame(&entry.second->video);
    }
    return true;
  });
}

VideoFormat MediaEngine::capture_format() const {
  return worker_->Invoke<VideoFormat>([&] { return capture_format_; });
}

void MediaEngine::OnRtpPadAdded(GstPad* pad) {
  // recv_rtp_src_<session>_<ssrc>_<pt>
  unsigned session = 0, ssrc = 0, pt = 0;
  gchar* name = gst_pad_get_name(pad);
  // "recv_rtp_src_2_1234567_96" gives session 2, ssrc 1234567 and payload type 96. Names of
  // rtpbin's other pads do not match the pattern, give fewer than three fields and are ignored.
  const int fields = sscanf(name, "recv_rtp_src_%u_%u_%u", &session, &ssrc, &pt);
  g_free(name);
  if (fields != 3)
    return;
  GstPad* sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(streams_mutex_);
    auto it = streams_by_rtp_session_.find(static_cast<int>(session));
    if (it == streams_by_rtp_session_.end() || !it->second->depay)
      return;
    it->second->remote_ssrc.store(ssrc);
    // The reference is taken under the lock, so the pad stays usable after the lock is released
    // even if the stream is being taken down meanwhile.
    sink = gst_element_get_static_pad(it->second->depay, "sink");
  }
  if (gst_pad_is_linked(sink)) {
    // The stream's source changed: the new one takes the decoder.
    GstPad* old = gst_pad_get_peer(sink);
    if (old) {
      gst_pad_unlink(old, sink);
      gst_object_unref(old);
    }
  }
  if (gst_pad_link(pad, sink) != GST_PAD_LINK_OK)
    LOG(LS_WARNING) << "MediaEngine: received stream " << ssrc << " not linked";
  gst_object_unref(sink);
}

namespace {

// Maps the picture of the sample that |appsink| holds and hands it to |f|.
template <class F>
void WithSampleFrame(GstElement* appsink, F f) {
  // Null when the sink has stopped or its stream has ended; there is nothing to hand on then.
  GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(appsink));
  if (!sample)
    return;
  GstVideoInfo info;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstVideoFrame frame;
  if (buffer && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
      gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
    // |out| points into the mapped buffer and is good only until |f| returns; a renderer that
    // wants to keep the picture has to copy it. Plane 0 is the whole picture because both callers'
    // sinks are fed packed BGRx.
    VideoFrame out;
    out.data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    out.size = GST_VIDEO_FRAME_SIZE(&frame);
    out.width = GST_VIDEO_FRAME_WIDTH(&frame);
    out.height = GST_VIDEO_FRAME_HEIGHT(&frame);
    out.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    f(out);
    gst_video_frame_unmap(&frame);
  }
  gst_sample_unref(sample);
}

}  // namespace

// Callers hold |render_mutex_|, which also protects the remembered size, and |renderer| must not
// be null.
void MediaEngine::Attachment::Render(const VideoFrame& frame) {
  // A renderer learns the picture size before the first picture and
  // whenever it changes.
  if (width != frame.width || height != frame.height) {
    LOG(LS_INFO) << "MediaEngine: a renderer gets pictures of " << frame.width << "x"
                 << frame.height;
    width = frame.width;
    height = frame.height;
    // After pictures of 640x480, the first of 320x240 brings SetSize(320, 240, 0) and then
    // RenderFrame; the following ones of that size bring RenderFrame only.
    renderer->SetSize(frame.width, frame.height, 0);
  }
  renderer->RenderFrame(&frame);
}

void MediaEngine::OnVideoSample(Stream* stream, GstElement* appsink) {
  WithSampleFrame(appsink, [&](const VideoFrame& frame) {
    const uint32_t ssrc = stream->remote_ssrc.load();
    // Held while the picture is rendered, so DetachRenderer and DoRemoveSession wait for a picture
    // in progress, and afterwards the renderer is not called again. In return a renderer must not
    // attach or detach from within RenderFrame: the worker would wait for this mutex and the
    // renderer for the worker.
    std::lock_guard<std::mutex> lock(render_mutex_);
    // A renderer for the exact ssrc wins; one attached with ssrc 0 takes the session's video when
    // there is none. With renderers for 77 and for 0, ssrc 77 goes to the first and 78 to the
    // second.
    auto it = renderers_.find({stream->session->id, ssrc});
    if (it == renderers_.end())
      it = renderers_.find({stream->session->id, 0u});
    // The exchange makes this line appear once per stream, with or without a renderer.
    if (!stream->decoded.exchange(true))
      LOG(LS_INFO) << "MediaEngine: first picture of stream " << ssrc << " of session "
                   << stream->session->id
                   << (it != renderers_.end() ? "" : ", which no renderer takes");
    if (it != renderers_.end())
      it->second.Render(frame);
  });
}

void MediaEngine::OnPreviewSample(GstElement* appsink) {
  WithSampleFrame(appsink, [&](const VideoFrame& frame) {
    std::lock_guard<std::mutex> lock(render_mutex_);
    if (preview_.renderer)
      preview_.Render(frame);
  });
}

// Asks the stream's encoder to make its next picture a key frame. A stream without an encoder is
// left alone.
void MediaEngine::ForceKeyFrame(Stream* stream) {
  if (!stream->encoder)
    return;
  GstPad* pad = gst_element_get_static_pad(stream->encoder, "src");
  // The event travels upstream, so it is sent to the encoder's source pad, where it arrives as if
  // from the element behind. GST_CLOCK_TIME_NONE means as soon as possible.
  gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(
                              GST_CLOCK_TIME_NONE, TRUE, ++stream->key_unit_count));
  gst_object_unref(pad);
}

// Pictures encoded before the path was open may not have arrived, and the receiver can show
// nothing until it has a key frame, so one is requested when RTP becomes writable. The signal
// comes on the channel's thread, which DoAddSession has checked to be the worker; |sessions_|
// therefore needs no lock here.
void MediaEngine::OnNetworkWritable(DatagramChannel* channel, int component, bool writable) {
  if (!writable || component != DatagramChannel::kRtpComponent)
    return;
  for (auto& entry : sessions_) {
    if (entry.second->video.channel == channel && entry.second->video.rtp_session >= 0)
      ForceKeyFrame(&entry.second->video);
  }
}

// Opens or shuts the valve of one session and leaves the others as they are, so several sessions
// can have the camera at once. False for an unknown session or one without video.
bool MediaEngine::GiveCamera(const std::string& session_id, bool give) {
  return worker_->Invoke<bool>([&] {
    auto it = sessions_.find(session_id);
    if (it == sessions_.end() || it->second->video.rtp_session < 0)
      return false;
    Stream* video = &it->second->video;
    if (it->second->has_camera != give)
      LOG(LS_INFO) << "MediaEngine: the camera " << (give ? "goes to" : "leaves")
                   << " session " << session_id;
    it->second->has_camera = give;
    g_object_set(video->valve, "drop", give ? FALSE : TRUE, nullptr);
    // Gives the receiver a picture it can decode by itself, whatever it missed before the camera
    // came.
    if (give)
      ForceKeyFrame(video);
    return true;
  });
}

// Accepts the ssrc if it matches the session's own or if either of the two is 0: with 5 on record,
// 5 and 0 pass and 6 is refused. The session could go between the two calls to the worker, which
// does no harm since the second looks it up again.
bool MediaEngine::GiveCamera(const std::string& session_id, uint32_t ssrc, bool give) {
  const bool known = worker_->Invoke<bool>([&] {
    auto it = sessions_.find(session_id);
    return it != sessions_.end() &&
           (ssrc == 0 || it->second->local_video_ssrc == 0 ||
            it->second->local_video_ssrc == ssrc);
  });
  return known && GiveCamera(session_id, give);
}

// Mutes the microphone towards one session only, behind the tee. A session without audio just
// keeps the flag and still gives true; false means the id is unknown.
bool MediaEngine::SetMute(const std::string& session_id, bool muted) {
  return worker_->Invoke<bool>([&] {
    auto it = sessions_.find(session_id);
    if (it == sessions_.end())
      return false;
    it->second->muted = muted;
    if (it->second->audio.mute)
      g_object_set(it->second->audio.mute, "mute", muted ? TRUE : FALSE, nullptr);
    return true;
  });
}

// A null |renderer| detaches. The result is true even for a session that does not exist yet: the
// entry waits in |renderers_| and takes effect when a session of that id sends pictures.
bool MediaEngine::SetRenderer(const std::string& session_id, uint32_t ssrc,
                              VideoRenderer* renderer) {
  if (renderer)
    AttachRenderer(session_id, ssrc, renderer);
  else
    DetachRenderer(session_id, ssrc);
  return true;
}

namespace {

// Runs on the caller's thread and not on the worker, as the listing touches no state of the
// engine. At least one name comes back, that of the test device if need be.
std::vector<std::string> DeviceNames(MediaDevices::Kind kind) {
  std::vector<std::string> names;
  for (const MediaDevices::Device& device : MediaDevices::List(kind))
    names.push_back(device.name);
  return names;
}

}  // namespace

std::vector<std::string> MediaEngine::GetAudioInputDevices() {
  return DeviceNames(MediaDevices::AUDIO_INPUT);
}

std::vector<std::string> MediaEngine::GetAudioOutputDevices() {
  return DeviceNames(MediaDevices::AUDIO_OUTPUT);
}

std::vector<std::string> MediaEngine::GetVideoCaptureDevices() {
  return DeviceNames(MediaDevices::VIDEO_CAPTURE);
}

// Both names are stored before anything is applied. ApplyDevices also goes over the camera, so
// false can come from a camera that does not open although the audio devices are fine.
bool MediaEngine::SetAudioDevices(const std::string& input, const std::string& output) {
  return worker_->Invoke<bool>([&] {
    input_name_ = input;
    output_name_ = output;
    return ApplyDevices();
  });
}

// The engine's own mute, separate from the one per session: a session hears the microphone only
// while both are off.
void MediaEngine::SetMute(bool muted) {
  worker_->Invoke<void>([&] {
    muted_ = muted;
    ApplyVolumes();
  });
}

bool MediaEngine::muted() const {
  return worker_->Invoke<bool>([&] { return muted_; });
}

bool MediaEngine::SetSpeakerVolume(int level) {
  if (level < 0 || level > kMaxVolume) {
    LOG(LS_WARNING) << "SetSpeakerVolume(" << level << ") failed, err=out of range";
    return false;
  }
  worker_->Invoke<void>([&] {
    speaker_level_ = level;
    ApplyVolumes();
  });
  return true;
}

// A level set before a microphone is open is stored, and ApplyDevices applies it once there is
// one.
bool MediaEngine::SetMicVolume(int level) {
  if (level < 0 || level > kMaxVolume) {
    LOG(LS_WARNING) << "SetMicVolume(" << level << ") failed, err=out of range";
    return false;
  }
  worker_->Invoke<void>([&] {
    mic_level_ = level;
    ApplyVolumes();
  });
  return true;
}

// Changes the three choices in one pass. Separate setters would each resolve and apply all the
// devices again.
bool MediaEngine::SetDevices(const std::string& input, const std::string& output,
                             const std::string& camera) {
  return worker_->Invoke<bool>([&] {
    input_name_ = input;
    output_name_ = output;
    camera_name_ = camera;
    return ApplyDevices();
  });
}

bool MediaEngine::SetAudioInputDevice(const std::string& name) {
  return worker_->Invoke<bool>([&] {
    input_name_ = name;
    return ApplyDevices();
  });
}

bool MediaEngine::SetAudioOutputDevice(const std::string& name) {
  return worker_->Invoke<bool>([&] {
    output_name_ = name;
    return ApplyDevices();
  });
}

// Setting the same name again reopens a camera that has failed: |camera_failed_| then keeps
// ApplyCamera from taking it as already open.
bool MediaEngine::SetVideoCaptureDevice(const std::string& name) {
  return worker_->Invoke<bool>([&] {
    camera_name_ = name;
    return ApplyDevices();
  });
}

void MediaEngine::AttachRenderer(const std::string& session_id, uint32_t ssrc,
                                 VideoRenderer* renderer) {
  worker_->Invoke<void>([&] {
    std::lock_guard<std::mutex> lock(render_mutex_);
    // Takes the place of an earlier renderer under the same key. The new Attachment does not carry
    // over the old one's picture size, so the new renderer is told the size itself.
    renderers_[{session_id, ssrc}] = Attachment{renderer};
  });
}

// |ssrc| must be the one used to attach: detaching 0 does not remove a renderer attached for 77.
// After the return the engine no longer calls the renderer under this key.
void MediaEngine::DetachRenderer(const std::string& session_id, uint32_t ssrc) {
  worker_->Invoke<void>([&] {
    std::lock_guard<std::mutex> lock(render_mutex_);
    renderers_.erase({session_id, ssrc});
  });
}

// The frequency is kept even while a real microphone is in use; ApplyInput takes it when it next
// makes the tone source.
void MediaEngine::SetToneFrequency(int hz) {
  worker_->Invoke<void>([&] {
    tone_hz_ = hz;
    if (mic_source_ && active_input_ == kTestToneDevice)
      g_object_set(mic_source_, "freq", static_cast<double>(hz), nullptr);
  });
}

// An unknown session gives default counts and no error. The two counters are read one after the
// other while packets keep coming, so they are not a single snapshot, and RTCP is included in
// both.
MediaEngine::GuardCounts MediaEngine::GetGuardCounts(const std::string& session_id,
                                                     bool video) const {
  return worker_->Invoke<GuardCounts>([&] {
    GuardCounts counts;
    auto it = sessions_.find(session_id);
    if (it == sessions_.end())
      return counts;
    const Stream& stream = video ? it->second->video : it->second->audio;
    counts.inspected = stream.inspected.load();
    counts.dropped = stream.dropped.load();
    return counts;
  });
}

}  // namespace cricket
