/*
 * Stands in for a call's media engine by noting the calls it gets in a Record that the test shares
 * and can still read after the engine is gone. Calls lock the record's mutex and run Touch, which
 * checks the thread, draws a frame into the registered renderers and wakes waiters; then they
 * store their arguments or give a scripted answer. The test blocks in WaitFor until the record
 * shows what it expects.
 */
#include "tests/vncjingle/recordingmedia.h"

#include <chrono>

#include "kit/base/thread.h"

// The condition runs with the mutex held, so it may read the record's fields but must not lock the
// mutex again. One that already holds returns at once; at the timeout its last value is the
// result.
bool RecordingMedia::Record::WaitFor(const std::function<bool()>& done, int seconds) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, std::chrono::seconds(seconds), done);
}

RecordingMedia::RecordingMedia(std::shared_ptr<Record> record, const std::string& worker_name)
    : record_(record), worker_name_(worker_name) {}

RecordingMedia::~RecordingMedia() {
  std::lock_guard<std::mutex> lock(record_->mutex);
  rtc::Thread* t = rtc::Thread::Current();
  // A thread unknown to rtc counts as not the worker.
  record_->deleted_on_worker = t && t->name() == worker_name_;
  record_->changed.notify_all();
}

// The caller must hold the record's mutex. Renderers are called through the stored raw pointers,
// so each must be unset here before it is deleted.
void RecordingMedia::Touch() {
  rtc::Thread* t = rtc::Thread::Current();
  if (!t || t->name() != worker_name_)
    ++record_->calls_off_the_worker;
  static const uint8_t kPixel[4] = {1, 2, 3, 0};
  cricket::VideoFrame frame;
  frame.data = kPixel;
  frame.size = sizeof(kPixel);
  frame.width = frame.height = 1;
  frame.stride = 4;
  for (const auto& r : record_->renderers)
    r.second->RenderFrame(&frame);
  if (record_->preview)
    record_->preview->RenderFrame(&frame);
  // Waking waiters before the caller has stored its entry is fine: they cannot check their
  // condition until the caller releases the mutex.
  record_->changed.notify_all();
}

bool RecordingMedia::AddSession(const cricket::MediaSessionParams& params) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  Touch();
  record_->added.push_back(params);
  return true;
}

void RecordingMedia::RemoveSession(const std::string& session_id) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  Touch();
  record_->removed.push_back(session_id);
}

bool RecordingMedia::SetMute(const std::string& session_id, bool muted) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  Touch();
  record_->mutes[session_id].push_back(muted);
  return true;
}

bool RecordingMedia::GiveCamera(const std::string& session_id, uint32_t ssrc, bool give) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  Touch();
  // Session "s1" with ssrc 7 is noted as "s1:7".
  record_->cameras.push_back(std::make_pair(session_id + ":" + std::to_string(ssrc), give));
  return true;
}

bool RecordingMedia::SetRenderer(const std::string& session_id, uint32_t ssrc,
                                 cricket::VideoRenderer* renderer) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  // Touch comes before the change, so a renderer being removed gets one last frame and must still
  // be alive during this call; a new one gets its first frame with the next call.
  Touch();
  if (renderer)
    record_->renderers[std::make_pair(session_id, ssrc)] = renderer;
  else
    record_->renderers.erase(std::make_pair(session_id, ssrc));
  return true;
}

bool RecordingMedia::SetSpeakerVolume(int level) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  Touch();
  record_->speaker_volumes.push_back(level);
  return true;
}

bool RecordingMedia::SetMicVolume(int level) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  Touch();
  record_->mic_volumes.push_back(level);
  // A level out of range is refused but still recorded: 256 is appended and returns false.
  return level >= 0 && level <= 255;
}

std::vector<std::string> RecordingMedia::GetAudioInputDevices() {
  std::lock_guard<std::mutex> lock(record_->mutex);
  Touch();
  return {"mic.left", "mic.right"};
}

std::vector<std::string> RecordingMedia::GetAudioOutputDevices() {
  std::lock_guard<std::mutex> lock(record_->mutex);
  Touch();
  return {"speaker"};
}

std::vector<std::string> RecordingMedia::GetVideoCaptureDevices() {
  std::lock_guard<std::mutex> lock(record_->mutex);
  Touch();
  return {};
}

bool RecordingMedia::SetAudioDevices(const std::string& input, const std::string& output) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  Touch();
  record_->audio_devices.push_back(std::make_pair(input, output));
  // One refused name is enough to fail the pair, which stays recorded either way.
  return !record_->refused_devices.count(input) && !record_->refused_devices.count(output);
}

bool RecordingMedia::SetVideoCaptureDevice(const std::string& name) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  Touch();
  return !record_->refused_devices.count(name);
}

bool RecordingMedia::SetCaptureFormat(const cricket::VideoFormat& format) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  Touch();
  record_->capture_formats.push_back(format);
  return !record_->refuse_capture_formats;
}

bool RecordingMedia::SetPreviewRenderer(cricket::VideoRenderer* renderer) {
  std::lock_guard<std::mutex> lock(record_->mutex);
  Touch();
  // Null ends the preview, after the old renderer has had a last frame from Touch.
  record_->preview = renderer;
  return true;
}
