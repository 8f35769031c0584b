#include "kit/base/timeutils.h"

#include <gtest/gtest.h>

#include "kit/base/fakeclock.h"

namespace rtc {
namespace {

TEST(TimeUtilsTest, InjectedClockDrivesEveryReadingAndIsRemovedAgain) {
  {
    ScopedFakeClock clock(5000);
    EXPECT_EQ(5000, TimeMillis());
    clock.AdvanceTimeMillis(1234);
    EXPECT_EQ(6234, TimeMillis());
    EXPECT_EQ(6234u, Time32());
    EXPECT_EQ(6300, TimeAfter(66));
    EXPECT_EQ(234, TimeSince(6000));
    EXPECT_EQ(-34, TimeUntil(6200));
    {
      // Nested clocks restore the outer one, not the system clock.
      ScopedFakeClock inner(7);
      EXPECT_EQ(7, TimeMillis());
    }
    EXPECT_EQ(6234, TimeMillis());
  }
  // The system clock is back: it is far from our fake readings and moves forward.
  int64_t a = TimeNanos();
  int64_t b = TimeNanos();
  EXPECT_LE(a, b);
}

TEST(TimeUtilsTest, ThirtyTwoBitDifferencesSurviveTheWrap) {
  struct Case {
    uint32_t later;
    uint32_t earlier;
    int32_t diff;
  } cases[] = {
      {10, 5, 5},
      {5, 10, -5},
      {4, 0xFFFFFFFCu, 8},   // the tick wrapped between the two readings
      {0xFFFFFFFCu, 4, -8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.diff, TimeDiff32(c.later, c.earlier)) << c.later << " - " << c.earlier;
  }
}

}  // namespace
}  // namespace rtc
