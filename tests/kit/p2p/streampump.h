#ifndef TESTS_KIT_P2P_STREAMPUMP_H_
#define TESTS_KIT_P2P_STREAMPUMP_H_

#include <stdint.h>

#include <atomic>
#include <future>
#include <string>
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
  // Why the pump ended early, for the test's failure message. Read it after
  // done() is ready.
  const std::string& failure() const { return failure_; }
  int closes = 0;

  void OnEvent(rtc::StreamInterface*, int events, int error) {
    if (events & rtc::SE_CLOSE) {
      ++closes;
      Fail("closed with error " + std::to_string(error));
      return;
    }
    if (events & rtc::SE_READ) ReadAll();
    if (events & rtc::SE_WRITE) WriteAll();
  }

 private:
  // The chunk is built once and offered until the stream has taken all of
  // it: a stream that takes a packet at a time must not cost a rebuild each.
  void WriteAll() {
    while (sent_ < to_send_) {
      if (chunk_pos_ == chunk_len_) {
        chunk_len_ = std::min(chunk_.size(), to_send_ - sent_);
        for (size_t i = 0; i < chunk_len_; ++i) chunk_[i] = Pattern(seed_out_, sent_ + i);
        chunk_pos_ = 0;
      }
      size_t written = 0;
      int error = 0;
      rtc::StreamResult r =
          stream_->Write(chunk_.data() + chunk_pos_, chunk_len_ - chunk_pos_, &written, &error);
      if (r != rtc::SR_SUCCESS) {
        if (r == rtc::SR_EOS) Fail("write: end of stream");
        return;
      }
      sent_ += written;
      chunk_pos_ += written;
    }
    Check();
  }
  void ReadAll() {
    for (;;) {
      size_t got = 0;
      int error = 0;
      rtc::StreamResult r = stream_->Read(in_.data(), in_.size(), &got, &error);
      if (r != rtc::SR_SUCCESS) {
        if (r == rtc::SR_EOS) Fail("read: end of stream");
        if (r == rtc::SR_ERROR) Fail("read: error " + std::to_string(error));
        break;
      }
      size_t bad = 0;
      const size_t base = received_;
      for (size_t i = 0; i < got; ++i) {
        if (in_[i] != Pattern(seed_in_, base + i)) {
          if (bad++ == 0 && mismatches_ == 0) first_bad_ = base + i;
          last_bad_ = base + i;
        }
      }
      mismatches_ += bad;
      received_ += got;
    }
    Check();
  }
  void Check() {
    if (sent_ >= to_send_ && received_ >= to_receive_) {
      if (mismatches_ != 0)
        Fail(std::to_string(mismatches_) + " bytes differ, from offset " +
             std::to_string(first_bad_) + " to " + std::to_string(last_bad_));
      Finish(mismatches_ == 0);
    }
  }
  void Fail(const std::string& why) {
    if (!finished_) {
      failure_ = why + " after " + std::to_string(sent_) + " bytes out, " +
                 std::to_string(received_) + " in";
      Finish(false);
    }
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
  size_t sent_ = 0, received_ = 0, mismatches_ = 0, first_bad_ = 0, last_bad_ = 0;
  bool finished_ = false;
  std::vector<uint8_t> chunk_;
  size_t chunk_len_ = 0, chunk_pos_ = 0;
  std::vector<uint8_t> in_ = std::vector<uint8_t>(65536);
  std::string failure_;
  std::promise<bool> done_;
};

#endif  // TESTS_KIT_P2P_STREAMPUMP_H_
