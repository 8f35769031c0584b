#ifndef KIT_BASE_TIMEUTILS_H_
#define KIT_BASE_TIMEUTILS_H_

#include <stdint.h>

namespace rtc {

static const int64_t kNumMillisecsPerSec = 1000;
static const int64_t kNumNanosecsPerMillisec = 1000000;

// The source of the kit's time. The real clock is the monotonic system clock;
// tests put a FakeClock in its place. Implementations are read from any thread.
class ClockInterface {
 public:
  virtual ~ClockInterface() {}
  virtual int64_t TimeNanos() const = 0;
};

// Replaces the clock for the whole process; null restores the system clock.
// Returns the clock that was in use (null for the system clock). The caller
// keeps ownership and must keep the clock alive until it is replaced again.
ClockInterface* SetClockForTesting(ClockInterface* clock);

// Monotonic time since an arbitrary point.
int64_t TimeNanos();
int64_t TimeMillis();
// The millisecond tick in 32 bits; wraps after about 49 days.
uint32_t Time32();

// Milliseconds from |earlier| to |later|; negative when |later| comes first.
// Correct across a wrap of the 32-bit tick.
int64_t TimeDiff(int64_t later, int64_t earlier);
int32_t TimeDiff32(uint32_t later, uint32_t earlier);

// TimeMillis() + |elapsed|, and the milliseconds since or until a tick.
int64_t TimeAfter(int64_t elapsed);
int64_t TimeSince(int64_t earlier);
int64_t TimeUntil(int64_t later);

}  // namespace rtc

#endif  // KIT_BASE_TIMEUTILS_H_
