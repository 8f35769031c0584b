/*
 * Supplies time through one function, TimeNanos, which asks the test clock if one is set and the
 * monotonic system clock otherwise; the millisecond helpers build on it.
 */
#include "kit/base/timeutils.h"

#include <time.h>

#include <atomic>

namespace rtc {

namespace {

std::atomic<ClockInterface*> g_clock{nullptr};

int64_t SystemTimeNanos() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

ClockInterface* SetClockForTesting(ClockInterface* clock) {
  return g_clock.exchange(clock);
}

int64_t TimeNanos() {
  ClockInterface* clock = g_clock.load();
  return clock ? clock->TimeNanos() : SystemTimeNanos();
}

int64_t TimeMillis() {
  return TimeNanos() / kNumNanosecsPerMillisec;
}

uint32_t Time32() {
  return static_cast<uint32_t>(TimeMillis());
}

int64_t TimeDiff(int64_t later, int64_t earlier) {
  return later - earlier;
}

// From 4294967290 to 5 the result is 11. The sign is right only for ticks less than 2^31 ms apart,
// about 24 days.
int32_t TimeDiff32(uint32_t later, uint32_t earlier) {
  // Unsigned subtraction wraps; read as signed it is the short way round.
  return static_cast<int32_t>(later - earlier);
}

int64_t TimeAfter(int64_t elapsed) {
  return TimeMillis() + elapsed;
}

int64_t TimeSince(int64_t earlier) {
  return TimeMillis() - earlier;
}

int64_t TimeUntil(int64_t later) {
  return later - TimeMillis();
}

}  // namespace rtc
