/*
 * Checks that a ThreadChecker belongs to the thread that made it, and that the RUN_ON check takes
 * both a checker and an rtc thread.
 */
#include "kit/base/threadchecker.h"

#include <gtest/gtest.h>

#include <thread>

#include "kit/base/thread.h"

namespace rtc {
namespace {

TEST(ThreadCheckerTest, OwnerIsTheMakerUntilDetachedThenTheNextUser) {
  ThreadChecker checker;
  EXPECT_TRUE(checker.IsCurrent());
  bool elsewhere = true;
  std::thread([&] { elsewhere = checker.IsCurrent(); }).join();
  EXPECT_FALSE(elsewhere);
  checker.Detach();
  // After Detach the first thread that asks becomes the owner, so this call changes state and the
  // main thread's check below fails.
  std::thread([&] { elsewhere = checker.IsCurrent(); }).join();
  EXPECT_TRUE(elsewhere);
  EXPECT_FALSE(checker.IsCurrent());
}

TEST(ThreadCheckerTest, RunOnAcceptsTheOwnerAndAnRtcThread) {
  ThreadChecker checker;
  RTC_DCHECK_RUN_ON(&checker);
  Thread worker;
#ifndef NDEBUG
  // Before the worker runs, so that the death test forks a single thread.
  EXPECT_DEATH(RTC_DCHECK_RUN_ON(&worker), "used off its thread");
#endif
  ASSERT_TRUE(worker.Start());
  worker.Invoke<void>([&] { RTC_DCHECK_RUN_ON(&worker); });
}

}  // namespace
}  // namespace rtc
