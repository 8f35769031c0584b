#ifndef TESTS_VNCJINGLE_RECORDINGMEDIA_H_
#define TESTS_VNCJINGLE_RECORDINGMEDIA_H_

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/p2p/callmedia.h"

// A media engine that carries nothing and records what the call layer asks
// of it, for the test to read from any thread. It stands in for the real
// engine, which needs sound and video devices. Frames "flow" into every
// attached renderer whenever the engine is called, as they would on a media
// thread.
class RecordingMedia : public cricket::CallMedia {
 public:
  struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<cricket::MediaSessionParams> added;
    std::vector<std::string> removed;
    std::map<std::string, std::vector<bool>> mutes;  // by session id, in order
    std::vector<std::pair<std::string, bool>> cameras;  // (session:ssrc, given)
    std::vector<std::pair<std::string, std::string>> audio_devices;
    std::vector<int> speaker_volumes;
    std::vector<int> mic_volumes;
    std::map<std::pair<std::string, uint32_t>, cricket::VideoRenderer*> renderers;
    cricket::VideoRenderer* preview = nullptr;
    std::vector<cricket::VideoFormat> capture_formats;  // each asked, taken or not
    bool refuse_capture_formats = false;
    int calls_off_the_worker = 0;
    bool deleted_on_worker = false;
    std::set<std::string> refused_devices;

    // Waits (at most |seconds|) until |done| holds under the lock.
    bool WaitFor(const std::function<bool()>& done, int seconds);
  };

  // Calls are expected on the thread named |worker_name|.
  RecordingMedia(std::shared_ptr<Record> record, const std::string& worker_name);
  ~RecordingMedia() override;

  bool AddSession(const cricket::MediaSessionParams& params) override;
  void RemoveSession(const std::string& session_id) override;
  bool SetMute(const std::string& session_id, bool muted) override;
  bool GiveCamera(const std::string& session_id, uint32_t ssrc, bool give) override;
  bool SetRenderer(const std::string& session_id, uint32_t ssrc,
                   cricket::VideoRenderer* renderer) override;
  bool SetPreviewRenderer(cricket::VideoRenderer* renderer) override;
  bool SetCaptureFormat(const cricket::VideoFormat& format) override;
  bool SetSpeakerVolume(int level) override;
  bool SetMicVolume(int level) override;
  std::vector<std::string> GetAudioInputDevices() override;
  std::vector<std::string> GetAudioOutputDevices() override;
  std::vector<std::string> GetVideoCaptureDevices() override;
  bool SetAudioDevices(const std::string& input, const std::string& output) override;
  bool SetVideoCaptureDevice(const std::string& name) override;

 private:
  // Checks the thread and renders a frame into every attached renderer;
  // with the lock held.
  void Touch();

  std::shared_ptr<Record> record_;
  std::string worker_name_;
};

#endif  // TESTS_VNCJINGLE_RECORDINGMEDIA_H_
