/*
 * Drives the timer with a captured variable as its clock, so time moves only when a test changes
 * it and limits can be checked to a single unit.
 */
#include "platform/ElapsedTimer.h"

#include <gtest/gtest.h>

TEST(ElapsedTimer, CountsFromStartOrRestartOnItsClock)
{
    uint64_t now = 5000;
    ElapsedTimer timer(3000, [&now] { return now; });
    EXPECT_FALSE(timer.isElapsed());
    now += 2999;
    EXPECT_FALSE(timer.isElapsed());
    EXPECT_EQ(timer.elapsed(), 2999u);
    // 2999 + 1 = 3000: reaching the interval exactly already counts as elapsed.
    now += 1;
    EXPECT_TRUE(timer.isElapsed());

    timer.restart();
    EXPECT_FALSE(timer.isElapsed());
    EXPECT_EQ(timer.elapsed(), 0u);
    now += 3000;
    EXPECT_TRUE(timer.isElapsed());

    timer.setInterval(0);
    timer.restart();
    EXPECT_TRUE(timer.isElapsed());
}

TEST(ElapsedTimer, AClockReadingBeforeTheStartIsNoTimePassed)
{
    uint64_t now = 10000;
    ElapsedTimer timer(100, [&now] { return now; });
    now = 9000;
    EXPECT_EQ(timer.elapsed(), 0u);
    EXPECT_FALSE(timer.isElapsed());
}
