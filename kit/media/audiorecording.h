// What the test recording sink heard: 48 kHz interleaved stereo samples,
// the last kMaxSeconds of them.
#ifndef KIT_MEDIA_AUDIORECORDING_H_
#define KIT_MEDIA_AUDIORECORDING_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <mutex>
#include <vector>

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

 private:
  mutable std::mutex mutex_;
  std::deque<int16_t> samples_;
};

}  // namespace cricket

#endif  // KIT_MEDIA_AUDIORECORDING_H_
