/*
 * Keeps a settable time as one atomic count of nanoseconds, while callers set and advance it in
 * milliseconds. The scoped form installs itself as the process clock and puts the former one back.
 */
#include "kit/base/fakeclock.h"

namespace rtc {

FakeClock::FakeClock(int64_t start_millis)
    : time_nanos_(start_millis * kNumNanosecsPerMillisec) {}

int64_t FakeClock::TimeNanos() const {
  return time_nanos_.load();
}

void FakeClock::SetTimeMillis(int64_t millis) {
  time_nanos_.store(millis * kNumNanosecsPerMillisec);
}

void FakeClock::AdvanceTimeMillis(int64_t millis) {
  time_nanos_.fetch_add(millis * kNumNanosecsPerMillisec);
}

// The base class is built first, so the start time is already in place when the clock is
// installed. Nested scoped clocks must end in reverse order to restore the right one.
ScopedFakeClock::ScopedFakeClock(int64_t start_millis)
    : FakeClock(start_millis), prev_clock_(SetClockForTesting(this)) {}

ScopedFakeClock::~ScopedFakeClock() {
  SetClockForTesting(prev_clock_);
}

}  // namespace rtc
