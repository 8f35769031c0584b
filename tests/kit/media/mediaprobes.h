// What the media tests measure of a call: the power of a tone in what a
// side heard, and the test pattern's frame counters that a renderer got.
#ifndef TESTS_KIT_MEDIA_MEDIAPROBES_H_
#define TESTS_KIT_MEDIA_MEDIAPROBES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/base/videorenderer.h"
#include "kit/media/audiorecording.h"
#include "kit/media/testpattern.h"

namespace media_probes {

// Waits (polling) until |done| or |seconds| pass; returns done().
inline bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Power of |hz| in |samples| (48 kHz), Goertzel, per sample.
inline double TonePower(const std::vector<int16_t>& samples, double hz) {
  const double w = 2 * M_PI * hz / 48000;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (int16_t x : samples) {
    double s = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return samples.empty() ? 0 : power / samples.size() / samples.size();
}

inline double Rms(const std::vector<int16_t>& samples) {
  double sum = 0;
  for (int16_t x : samples) sum += static_cast<double>(x) * x;
  return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

// The last |ms| of |recording| hold |peer_hz| clearly and not |own_hz|.
inline bool Hears(const cricket::AudioRecording& recording, int peer_hz, int own_hz,
                  int ms = 500) {
  std::vector<int16_t> last = recording.LastLeft(ms);
  if (last.size() < static_cast<size_t>(ms) * 48 * 9 / 10)
    return false;
  const double peer = TonePower(last, peer_hz);
  const double own = TonePower(last, own_hz);
  return peer > 1e4 && peer > 100 * own;
}

inline bool Silent(const cricket::AudioRecording& recording, int ms = 300) {
  std::vector<int16_t> last = recording.LastLeft(ms);
  return last.size() >= static_cast<size_t>(ms) * 48 * 9 / 10 && Rms(last) < 30;
}

// The counters of the frames a renderer got, and the largest picture; the
// log outlives a renderer that its owner deletes.
class FrameLog {
 public:
  void Add(const cricket::VideoFrame* frame) {
    uint16_t counter = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    max_width_ = std::max(max_width_, frame->width);
    if (cricket::TestPattern::ReadBgrx(frame->data, frame->width, frame->height, frame->stride,
                                       &counter))
      counters_.push_back(counter);
  }
  std::vector<uint16_t> counters() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_.size();
  }
  int max_width() {
    std::lock_guard<std::mutex> lock(mutex_);
    return max_width_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    counters_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<uint16_t> counters_;
  int max_width_ = 0;
};

class CountingRenderer : public cricket::VideoRenderer {
 public:
  CountingRenderer() : log_(std::make_shared<FrameLog>()) {}
  bool SetSize(int, int, int) override { return true; }
  bool RenderFrame(const cricket::VideoFrame* frame) override {
    log_->Add(frame);
    return true;
  }
  std::shared_ptr<FrameLog> log() const { return log_; }
  std::vector<uint16_t> counters() { return log_->counters(); }
  size_t count() { return log_->count(); }
  int max_width() { return log_->max_width(); }
  void Clear() { log_->Clear(); }

 private:
  std::shared_ptr<FrameLog> log_;
};

// At least |frames| arrive within 20 s, their counters in order, and they
// are at least |min_percent| of those sent meanwhile.
inline void ExpectFramesInOrder(FrameLog* log, size_t frames = 60, int min_percent = 90) {
  log->Clear();
  ASSERT_TRUE(WaitFor([&] { return log->count() >= frames; }, 20))
      << log->count() << " frames with a counter, widest picture " << log->max_width();
  std::vector<uint16_t> counters = log->counters();
  int in_order = 0;
  for (size_t k = 1; k < counters.size(); ++k)
    in_order += static_cast<uint16_t>(counters[k] - counters[k - 1]) >= 1 &&
                static_cast<uint16_t>(counters[k] - counters[k - 1]) < 1000;
  EXPECT_EQ(static_cast<int>(counters.size()) - 1, in_order);
  const int sent = static_cast<uint16_t>(counters.back() - counters.front()) + 1;
  EXPECT_GE(static_cast<int>(counters.size()) * 100, sent * min_percent)
      << counters.size() << " of " << sent << " frames";
}

}  // namespace media_probes

#endif  // TESTS_KIT_MEDIA_MEDIAPROBES_H_
