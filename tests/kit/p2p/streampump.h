#ifndef TESTS_KIT_P2P_STREAMPUMP_H_
#define TESTS_KIT_P2P_STREAMPUMP_H_

#include <stdint.h>

#include <atomic>
#include <future>
#include <vector>

#include "kit/base/sigslot.h"
#include "kit/p2p/streaminterface.h"

// Drives one end of a stream on its thread: writes |to_send| bytes of a
// pattern and checks that |to_receive| bytes of the peer's pattern arrive.
// Connect it on the stream's thread.
class StreamPump : public sigslot::has_slots<> {
 public:
  StreamPump(rtc::StreamInterface* stream, size_t to_send, size_t to_receive,
             uint32_t seed_out, uint32_t seed_in)
      : stream_(stream), to_send_(to_send), to_receive_(to_receive),
        seed_out_(seed_out), seed_in_(seed_in), chunk_(65536) {
    stream_->SignalEvent.connect(this, &StreamPump::OnEvent);
    if (stream_->GetState() == rtc::SS_OPEN) OnEvent(stream_, rtc::SE_READ | rtc::SE_WRITE, 0);
  }

  static uint8_t Pattern(uint32_t seed, size_t p) {
    return static_cast<uint8_t>(((p + seed) ^ (p >> 10) ^ (p >> 21)) * 151u);
  }

  // Ready once every byte has gone out and come in (true) or the stream ended
  // first (false).
  std::future<bool> done() { return done_.get_future(); }
  size_t received() const { return received_; }
  size_t mismatches() const { return mismatches_; }
  int closes = 0;

  void OnEvent(rtc::StreamInterface*, int events, int error) {
    if (events & rtc::SE_CLOSE) {
      ++closes;
      Finish(false);
      return;
    }
    if (events & rtc::SE_READ) ReadAll();
    if (events & rtc::SE_WRITE) WriteAll();
  }

 private:
  void WriteAll() {
    while (sent_ < to_send_) {
      size_t n = std::min(chunk_.size(), to_send_ - sent_);
      for (size_t i = 0; i < n; ++i) chunk_[i] = Pattern(seed_out_, sent_ + i);
      size_t written = 0;
      if (stream_->Write(chunk_.data(), n, &written, nullptr) != rtc::SR_SUCCESS)
        return;
      sent_ += written;
    }
    Check();
  }
  void ReadAll() {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      size_t got = 0;
      rtc::StreamResult r = stream_->Read(buf.data(), buf.size(), &got, nullptr);
      if (r != rtc::SR_SUCCESS) {
        if (r == rtc::SR_EOS || r == rtc::SR_ERROR) Finish(false);
        break;
      }
      for (size_t i = 0; i < got; ++i)
        mismatches_ += buf[i] != Pattern(seed_in_, received_ + i);
      received_ += got;
    }
    Check();
  }
  void Check() {
    if (sent_ >= to_send_ && received_ >= to_receive_) Finish(mismatches_ == 0);
  }
  void Finish(bool ok) {
    if (!finished_) {
      finished_ = true;
      done_.set_value(ok);
    }
  }

  rtc::StreamInterface* stream_;
  size_t to_send_, to_receive_;
  uint32_t seed_out_, seed_in_;
  size_t sent_ = 0, received_ = 0, mismatches_ = 0;
  bool finished_ = false;
  std::vector<uint8_t> chunk_;
  std::promise<bool> done_;
};

#endif  // TESTS_KIT_P2P_STREAMPUMP_H_
