// The media of one meeting room over GStreamer: one pipeline with the
// room's capture devices, its playback device and, for every call session,
// an audio (Opus) and a video (VP8) RTP stream through rtpbin over the
// session's datagram channels (nicesrc/nicesink on the channels' own
// agents).
//
//   microphone -> volume (mute, test level) -> webrtcdsp -> tee -> per
//     session: queue -> opusenc -> rtpopuspay -> rtpbin -> nicesink
//   camera -> videoconvert -> videoscale -> capsfilter (capture format)
//     -> tee -> per session: queue -> valve -> vp8enc -> rtpvp8pay
//     -> rtpbin -> nicesink
//   nicesrc -> packet guard -> rtpbin (jitter buffer 50 ms) -> per
//     session: opusdec -> audiomixer -> webrtcechoprobe -> speaker
//                vp8dec -> BGRx -> appsink -> renderer of (session, SSRC)
//
// Threads: the pipeline is built, changed and state-changed only on the
// worker thread, whose GLib context also runs the pipeline's bus watch.
// The datagram channels handed to AddSession must run on that same thread
// (their network thread) and outlive the session here. The public
// operations may be called from any thread; they run on the worker and
// return when done. Renderers are called on GStreamer's streaming threads.
//
// As the calls' engine (CallMedia), it carries the negotiated contents of
// each call session over the session's datagram channels; such a session's
// microphone starts muted until the call says otherwise.
#ifndef KIT_MEDIA_MEDIAENGINE_H_
#define KIT_MEDIA_MEDIAENGINE_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kit/base/messagehandler.h"
#include "kit/base/sigslot.h"
#include "kit/base/thread.h"
#include "kit/media/audiorecording.h"
#include "kit/base/videorenderer.h"
#include "kit/p2p/callmedia.h"
#include "kit/p2p/datagramchannel.h"

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;
typedef struct _GSource GSource;

namespace cricket {

// One content of a session as negotiated.
struct MediaStreamParams {
  DatagramChannel* channel = nullptr;  // null: the session has no such content
  int payload_type = -1;
  uint32_t local_ssrc = 0;
  uint32_t remote_ssrc = 0;  // 0: whichever source the peer sends first
};

struct MediaSessionStreams {
  std::string session_id;
  MediaStreamParams audio;  // Opus, 48000/2
  MediaStreamParams video;  // VP8
  bool muted = false;       // the microphone towards this session
};

class MediaEngine : public CallMedia, public rtc::MessageHandler, public sigslot::has_slots<> {
 public:
  static const int kOpusPayloadType = 111;
  static const int kVp8PayloadType = 96;
  static const int kJitterBufferMs = 50;
  // The most that received audio (or video) is held back to play in step
  // with the other stream of its peer: a peer whose video runs far behind
  // (a busy encoder) costs lip sync, never seconds of delay in the call.
  static const int kMaxLipSyncDelayMs = 40;
  // A camera's pictures that are not taken within this are dropped there,
  // as a camera's driver drops what it cannot hand over: a busy or stalled
  // encoder catches up with the camera instead of falling behind for good.
  static const int kMaxCameraLagMs = 100;
  static const int kMaxVolume = 255;

  struct Options {
    // The first capture format (30 pictures per second).
    int capture_width = 640;
    int capture_height = 480;
    int tone_hz = 440;  // the test tone's frequency
  };

  MediaEngine(rtc::Thread* worker, const Options& options);
  // Not on the worker: removes every session and ends the pipeline there.
  ~MediaEngine() override;

  // Builds the session's streams, starts the pipeline when it is the first
  // and then lets the channels gather (their receivers are attached by
  // then). False when the id is taken, no content is given or a channel
  // does not run on the worker.
  bool AddSession(const MediaSessionStreams& streams);
  // Ends the session's streams; its renderers are detached first.
  void RemoveSession(const std::string& session_id) override;
  bool HasSession(const std::string& session_id) const;

  // Muted or not; kept when there is no session and applied to all.
  void SetMute(bool muted);
  bool muted() const;
  // 0..255, the stream volume of the playback (capture) device.
  bool SetSpeakerVolume(int level) override;
  bool SetMicVolume(int level) override;

  // Device names as MediaDevices lists them; an empty name is the first
  // listed device of its kind. Each setter stores its name and applies all
  // stored names again, also during a call. False when a device cannot be
  // opened; the name stays stored. A camera that fails while it runs (a
  // V4L2 camera pulled out) leaves the calls without a picture, never ends
  // them; no other camera is opened in its place, and the next setter opens
  // the stored one anew.
  bool SetDevices(const std::string& input, const std::string& output,
                  const std::string& camera);
  bool SetAudioInputDevice(const std::string& name);
  bool SetAudioOutputDevice(const std::string& name);
  bool SetVideoCaptureDevice(const std::string& name) override;

  // Frames of the session's video source |ssrc| (0: any source of the
  // session) go to |renderer| until detached. One renderer per key.
  void AttachRenderer(const std::string& session_id, uint32_t ssrc, VideoRenderer* renderer);
  // When this returns, |renderer| is not running and is never called again.
  void DetachRenderer(const std::string& session_id, uint32_t ssrc);

  // Gives the camera to a session (its encoder's valve opens and a key
  // frame is forced) or takes it away. False for an unknown session or one
  // without video.
  bool GiveCamera(const std::string& session_id, bool give);

  // CallMedia. A session whose contents the engine cannot carry (no
  // datagram channel, no Opus or VP8) is refused.
  bool AddSession(const MediaSessionParams& params) override;
  bool SetMute(const std::string& session_id, bool muted) override;
  bool GiveCamera(const std::string& session_id, uint32_t ssrc, bool give) override;
  bool SetRenderer(const std::string& session_id, uint32_t ssrc,
                   VideoRenderer* renderer) override;
  bool SetPreviewRenderer(VideoRenderer* renderer) override;
  // Any size up to what the peers' packet guards admit
  // (RtpPacketGuard::kMaxWidth x kMaxHeight): the camera is asked for it and
  // its picture is scaled where it has no such mode. The interval is asked
  // for where the camera has it; else the camera keeps its own rate. The
  // pixel format is always the encoders' own (I420), converted from the
  // camera's. The running pipeline renegotiates; nothing is rebuilt.
  bool SetCaptureFormat(const VideoFormat& format) override;
  VideoFormat capture_format() const;
  std::vector<std::string> GetAudioInputDevices() override;
  std::vector<std::string> GetAudioOutputDevices() override;
  std::vector<std::string> GetVideoCaptureDevices() override;
  bool SetAudioDevices(const std::string& input, const std::string& output) override;

  // Test devices.
  void SetToneFrequency(int hz);
  std::shared_ptr<AudioRecording> recording() const { return recording_; }

  // What the packet guard of the session's audio (video) stream saw and
  // dropped.
  struct GuardCounts {
    uint64_t inspected = 0;
    uint64_t dropped = 0;
  };
  GuardCounts GetGuardCounts(const std::string& session_id, bool video) const;

  void OnMessage(rtc::Message* msg) override;

 private:
  struct Stream;
  struct SessionMedia;
  class Glue;
  friend class Glue;

  // Worker thread.
  void BuildPipeline();
  void DestroyPipeline();
  bool DoAddSession(const MediaSessionStreams& streams);
  void DoRemoveSession(const std::string& session_id);
  bool BuildStream(SessionMedia* session, Stream* stream, const MediaStreamParams& params);
  void DestroyStream(Stream* stream);
  bool ApplyDevices();
  bool ApplyInput();
  bool ApplyOutput();
  bool ApplyCamera();
  void ApplyVolumes();
  void SwapOutputSink();
  void ForceKeyFrame(Stream* stream);
  bool BuildPreview();
  // Plays while there is a session or a preview, else stands still.
  void UpdatePlaying();
  void OnNetworkWritable(DatagramChannel* channel, int component, bool writable);
  bool OnBusMessage(GstMessage* message);
  GstElement* Add(const char* factory, const char* name = nullptr);
  std::string Resolve(const std::string& stored, int kind) const;

  // Streaming threads.
  void OnRtpPadAdded(GstPad* pad);
  void OnVideoSample(Stream* stream, GstElement* appsink);
  void OnPreviewSample(GstElement* appsink);

  rtc::Thread* worker_;
  const Options options_;
  std::shared_ptr<AudioRecording> recording_ = std::make_shared<AudioRecording>();

  // Worker thread.
  GstElement* pipeline_ = nullptr;
  GstElement* rtpbin_ = nullptr;
  GSource* bus_source_ = nullptr;
  GstElement* mic_source_ = nullptr;
  GstElement* mic_convert_ = nullptr;
  GstElement* mic_volume_ = nullptr;
  GstElement* dsp_ = nullptr;
  GstElement* audio_tee_ = nullptr;
  GstElement* mixer_ = nullptr;
  GstElement* speaker_volume_ = nullptr;
  GstElement* speaker_sink_ = nullptr;
  GstElement* camera_source_ = nullptr;
  GstElement* camera_convert_ = nullptr;
  GstElement* camera_caps_ = nullptr;
  VideoFormat capture_format_;
  GstElement* video_tee_ = nullptr;
  GstElement* preview_sink_ = nullptr;
  bool playing_ = false;
  bool devices_applied_ = false;  // the devices are opened at the first session
  unsigned long swap_probe_ = 0;
  std::string input_name_, output_name_, camera_name_;
  std::string active_input_, active_output_, active_camera_;
  int speaker_level_ = kMaxVolume;
  int mic_level_ = kMaxVolume;
  bool muted_ = false;
  int tone_hz_;
  int next_rtp_session_ = 0;
  std::map<std::string, std::unique_ptr<SessionMedia>> sessions_;

  // Read by streaming threads.
  mutable std::mutex streams_mutex_;
  std::map<int, Stream*> streams_by_rtp_session_;  // guarded by streams_mutex_
  std::mutex render_mutex_;
  struct Attachment {
    VideoRenderer* renderer = nullptr;
    int width = 0;  // the size the renderer was last told
    int height = 0;
    void Render(const VideoFrame& frame);
  };
  std::map<std::pair<std::string, uint32_t>, Attachment> renderers_;  // render_mutex_
  Attachment preview_;                                                 // render_mutex_
  std::atomic<bool> test_camera_{false};
  // The camera source while it is in the pipeline, only compared with the
  // source of an error; and whether such an error came (its streaming
  // ended: a V4L2 camera pulled out).
  std::atomic<GstElement*> streaming_camera_{nullptr};
  std::atomic<bool> camera_failed_{false};
  std::atomic<uint32_t> camera_frames_{0};
};

}  // namespace cricket

#endif  // KIT_MEDIA_MEDIAENGINE_H_
