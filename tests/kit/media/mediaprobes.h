// What the media tests measure of a call: the power of a tone in what a
// side heard, and the test pattern's frame counters and the colours of the
// pictures that a renderer got.
#ifndef TESTS_KIT_MEDIA_MEDIAPROBES_H_
#define TESTS_KIT_MEDIA_MEDIAPROBES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

// The colour of a BGRx pixel: "red", "green", "blue", "black", "white" or
// "other", with a margin for the codec's error.
inline std::string ColourOf(const uint8_t* bgrx) {
  const int b = bgrx[0], g = bgrx[1], r = bgrx[2];
  auto high = [](int v) { return v > 190; };
  auto low = [](int v) { return v < 60; };
  if (high(r) && low(g) && low(b)) return "red";
  if (low(r) && high(g) && low(b)) return "green";
  if (low(r) && low(g) && high(b)) return "blue";
  if (low(r) && low(g) && low(b)) return "black";
  if (high(r) && high(g) && high(b)) return "white";
  return "other";
}

// What a renderer got, in order: a picture with its size and counter, or
// the size it was told of.
struct RenderEvent {
  bool told = false;  // SetSize, not a picture
  int width = 0;
  int height = 0;
  int counter = -1;  // -1: none could be read
  std::string colour;  // of the picture's centre
};

// The counters of the frames a renderer got, the largest picture, and every
// picture and size in order; the log outlives a renderer that its owner
// deletes.
class FrameLog {
 public:
  void Add(const cricket::VideoFrame* frame) {
    uint16_t counter = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    max_width_ = std::max(max_width_, frame->width);
    RenderEvent event;
    event.width = frame->width;
    event.height = frame->height;
    if (frame->width > 0 && frame->height > 0)
      event.colour = ColourOf(frame->data + (frame->height / 2) * frame->stride +
                              (frame->width / 2) * 4);
    if (cricket::TestPattern::ReadBgrx(frame->data, frame->width, frame->height, frame->stride,
                                       &counter)) {
      counters_.push_back(counter);
      event.counter = counter;
    }
    events_.push_back(event);
  }
  void Told(int width, int height) {
    std::lock_guard<std::mutex> lock(mutex_);
    RenderEvent event;
    event.told = true;
    event.width = width;
    event.height = height;
    events_.push_back(event);
  }
  std::vector<RenderEvent> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<uint16_t> counters() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
  }
  // The colours of the pictures, in order.
  std::vector<std::string> colours() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> colours;
    for (const RenderEvent& e : events_)
      if (!e.told)
        colours.push_back(e.colour);
    return colours;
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
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<uint16_t> counters_;
  std::vector<RenderEvent> events_;
  int max_width_ = 0;
};

class CountingRenderer : public cricket::VideoRenderer {
 public:
  CountingRenderer() : log_(std::make_shared<FrameLog>()) {}
  bool SetSize(int width, int height, int) override {
    log_->Told(width, height);
    return true;
  }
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

// Counter |b| follows |a| (16 bits, wrapping), not far behind or ahead.
inline bool Follows(uint16_t a, uint16_t b) {
  const uint16_t step = static_cast<uint16_t>(b - a);
  return step >= 1 && step < 1000;
}

// At least |frames| arrive within 20 s, their counters in order, and they
// are at least |min_percent| of those sent meanwhile.
inline void ExpectFramesInOrder(FrameLog* log, size_t frames = 60, int min_percent = 90) {
  log->Clear();
  ASSERT_TRUE(WaitFor([&] { return log->count() >= frames; }, 20))
      << log->count() << " frames with a counter, widest picture " << log->max_width();
  std::vector<uint16_t> counters = log->counters();
  int in_order = 0;
  for (size_t k = 1; k < counters.size(); ++k)
    in_order += Follows(counters[k - 1], counters[k]);
  EXPECT_EQ(static_cast<int>(counters.size()) - 1, in_order);
  const int sent = static_cast<uint16_t>(counters.back() - counters.front()) + 1;
  EXPECT_GE(static_cast<int>(counters.size()) * 100, sent * min_percent)
      << counters.size() << " of " << sent << " frames";
}

// After a change of the picture size: at least |frames| pictures of
// |width| x |height| arrive within 20 s; before the first of them the
// renderer was told the new size, after it no picture of another size
// comes, and the counters of all pictures run in order across the change.
inline void ExpectPictureSizeChange(FrameLog* log, int width, int height, size_t frames = 20) {
  auto of_new_size = [&] {
    size_t n = 0;
    for (const RenderEvent& e : log->events())
      n += !e.told && e.width == width && e.height == height;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return of_new_size() >= frames; }, 20))
      << of_new_size() << " pictures of " << width << "x" << height;
  std::vector<RenderEvent> events = log->events();
  size_t first = 0;
  while (events[first].told || events[first].width != width || events[first].height != height)
    ++first;
  bool told = false;
  for (size_t k = 0; k < first; ++k)
    told = events[k].told ? events[k].width == width && events[k].height == height : told;
  EXPECT_TRUE(told) << "the renderer was not told " << width << "x" << height << " first";
  int out_of_order = 0, other_size = 0, last = -1;
  for (size_t k = 0; k < events.size(); ++k) {
    const RenderEvent& e = events[k];
    if (e.told)
      continue;
    if (k > first && (e.width != width || e.height != height))
      ++other_size;
    if (e.counter >= 0 && last >= 0 &&
        !Follows(static_cast<uint16_t>(last), static_cast<uint16_t>(e.counter)))
      ++out_of_order;
    if (e.counter >= 0)
      last = e.counter;
  }
  EXPECT_EQ(0, other_size) << "pictures of another size after " << width << "x" << height;
  EXPECT_EQ(0, out_of_order) << "of " << events.size();
}

// The pictures that |log| got from the |from|-th on: at least |frames| of
// |colour| within 20 s, and from the first of them on no other colour.
inline ::testing::AssertionResult TurnsTo(FrameLog* log, size_t from,
                                          const std::string& colour, size_t frames = 20) {
  std::vector<std::string> colours;
  auto seen = [&] {
    colours = log->colours();
    return static_cast<size_t>(std::count(colours.begin() + std::min(from, colours.size()),
                                          colours.end(), colour));
  };
  if (!WaitFor([&] { return seen() >= frames; }, 20))
    return ::testing::AssertionFailure()
           << seen() << " of " << colours.size() - std::min(from, colours.size())
           << " pictures " << colour << ", the last "
           << (colours.empty() ? std::string("none") : colours.back());
  auto first = std::find(colours.begin() + from, colours.end(), colour);
  const auto others = std::count_if(first, colours.end(),
                                     [&](const std::string& c) { return c != colour; });
  if (others)
    return ::testing::AssertionFailure() << others << " pictures of another colour after "
                                         << colour;
  return ::testing::AssertionSuccess();
}

}  // namespace media_probes

#endif  // TESTS_KIT_MEDIA_MEDIAPROBES_H_
