#ifndef KIT_BASE_FAKECLOCK_H_
#define KIT_BASE_FAKECLOCK_H_

#include <stdint.h>

#include <atomic>

#include "kit/base/timeutils.h"

namespace rtc {

// A clock that moves only when told to. Safe to read and advance from any
// thread.
class FakeClock : public ClockInterface {
 public:
  explicit FakeClock(int64_t start_millis = 0);
  ~FakeClock() override {}

  int64_t TimeNanos() const override;
  void SetTimeMillis(int64_t millis);
  void AdvanceTimeMillis(int64_t millis);

 private:
  std::atomic<int64_t> time_nanos_;
};

// Puts a FakeClock in place of the system clock for the life of the object,
// then restores the previous clock.
class ScopedFakeClock : public FakeClock {
 public:
  explicit ScopedFakeClock(int64_t start_millis = 0);
  ~ScopedFakeClock() override;

 private:
  ClockInterface* prev_clock_;
};

}  // namespace rtc

#endif  // KIT_BASE_FAKECLOCK_H_
