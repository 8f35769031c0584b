// What the test recording sink heard: 48 kHz interleaved stereo samples,
// the last kMaxSeconds of them.
#ifndef KIT_MEDIA_AUDIORECORDING_H_
#define KIT_MEDIA_AUDIORECORDING_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <mutex>
#include <vector>

typedef struct _GstElement GstElement;

namespace cricket {

class AudioRecording {
 public:
  static const int kRate = 48000;
  static const int kChannels = 2;
  static const int kMaxSeconds = 30;

  // Any thread.
  void Append(const int16_t* samples, size_t count);
  // The left channel of the last |ms| milliseconds (fewer when less came).
  std::vector<int16_t> LastLeft(int ms) const;
  size_t frames() const;
  void Clear();

  // Makes |appsink| (S16LE samples, 48 kHz stereo) append what it gets to
  // |recording|, which must outlive the sink's streaming.
  static void RecordAppSink(GstElement* appsink, AudioRecording* recording);

 private:
  mutable std::mutex mutex_;
  std::deque<int16_t> samples_;
};

}  // namespace cricket

#endif  // KIT_MEDIA_AUDIORECORDING_H_
