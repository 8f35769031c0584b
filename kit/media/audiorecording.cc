/*
 * Keeps a bounded queue of PCM samples that an appsink fills and other threads read back. The
 * sink's callback pulls a sample, maps its buffer and appends the contents; readers copy or count
 * under the same mutex, so they never see half an append.
 */
#include "kit/media/audiorecording.h"

#include <gst/app/gstappsink.h>

namespace cricket {

void AudioRecording::Append(const int16_t* samples, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  samples_.insert(samples_.end(), samples, samples + count);
  // 30 * 48000 * 2 = 2880000 samples; what exceeds that leaves from the front, the oldest sound
  // first.
  const size_t max = static_cast<size_t>(kMaxSeconds) * kRate * kChannels;
  if (samples_.size() > max)
    samples_.erase(samples_.begin(), samples_.begin() + (samples_.size() - max));
}

std::vector<int16_t> AudioRecording::LastLeft(int ms) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t frames = samples_.size() / kChannels;
  size_t want = static_cast<size_t>(ms) * kRate / 1000;
  // With 4800 frames held, 200 ms asks for 9600 and gets 4800.
  if (want > frames)
    want = frames;
  std::vector<int16_t> out;
  out.reserve(want);
  // The left sample of frame f is at 2 * f, as long as appends bring whole frames.
  for (size_t f = frames - want; f < frames; ++f)
    out.push_back(samples_[f * kChannels]);
  return out;
}

size_t AudioRecording::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_.size() / kChannels;
}

void AudioRecording::RecordAppSink(GstElement* appsink, AudioRecording* recording) {
  GstAppSinkCallbacks callbacks = {};
  callbacks.new_sample = [](GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
      return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      static_cast<AudioRecording*>(data)->Append(reinterpret_cast<const int16_t*>(map.data),
                                                 map.size / sizeof(int16_t));
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, recording, nullptr);
}

void AudioRecording::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  samples_.clear();
}

}  // namespace cricket
