// Keeps a branch of a live pipeline real-time: buffers that reach a pad
// more than a bound behind the pipeline's clock are dropped there, so that a
// branch that fell behind (a busy encoder, a stalled consumer) catches up
// with its source instead of carrying its backlog on for good.
//
// A live source that is held up sends what it missed afterwards, stamped
// with the times it should have had (the test devices), or hands over what
// its device kept meanwhile; either way every buffer is late by the whole
// hold-up, and a consumer no faster than the source never wins that time
// back. The buffer's time is its running time in the pad's segment; the
// clock and base time are those of the pad's element (the pipeline's). No
// buffer is dropped before the element has a clock.
#ifndef KIT_MEDIA_LATEFRAMEGATE_H_
#define KIT_MEDIA_LATEFRAMEGATE_H_

#include <stdint.h>

#include <atomic>

typedef struct _GstPad GstPad;

namespace cricket {

class LateFrameGate {
 public:
  // Drops, from now on, the buffers that pass |pad| later than |max_lag_ns|
  // behind the clock. The gate lives as long as the pad.
  static LateFrameGate* Attach(GstPad* pad, uint64_t max_lag_ns);

  // What was dropped so far; any thread.
  uint64_t dropped() const { return dropped_.load(); }

 private:
  class Glue;
  explicit LateFrameGate(uint64_t max_lag_ns) : max_lag_ns_(max_lag_ns) {}

  const uint64_t max_lag_ns_;
  std::atomic<uint64_t> dropped_{0};
  uint64_t run_ = 0;  // dropped in a row; the pad's streaming thread
};

}  // namespace cricket

#endif  // KIT_MEDIA_LATEFRAMEGATE_H_
