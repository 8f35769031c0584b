/*
 * Exercises thread start, stop and deletion together with the collectors, mutex and event that
 * support them. TestThread runs a supplied body, and its destructor stops and joins it, so a
 * deletion counter shows when an object is really gone. Bodies that block wait on the thread's
 * event, which a stop request signals. Counters and locks used by a body are declared before the
 * thread or collector, because they must outlive it.
 */
#include "rfb/common/AutoLock.h"
#include "rfb/common/Exception.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/Thread.h"
#include "rfb/common/ThreadCollector.h"
#include "rfb/common/WindowsEvent.h"
#include "rfb/common/ZombieKiller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Runs a body once; the body may block on `wake`, which terminate() and suspend() signal.
class TestThread : public Thread
{
public:
  explicit TestThread(std::function<void(TestThread *)> body, std::atomic<int> *deleted = nullptr)
    : m_body(std::move(body)), m_deleted(deleted) {}
  ~TestThread() override
  {
    // Stopping and joining happens here because the body still uses the event and closure of this
    // class, which are destroyed before the base destructor runs. When the thread deletes itself,
    // wait() fails at once instead of blocking on its own end.
    terminate();
    wait();
    if (m_deleted != nullptr) {
      ++*m_deleted;
    }
  }

  // Sleeps until asked to stop.
  void untilStopped()
  {
    // The flag is tested again after each wake, so a signal without a stop request does not end
    // the wait.
    while (!stopRequested()) {
      wake.waitForEvent();
    }
  }

  WindowsEvent wake;
  std::atomic<int> runs{0};

protected:
  void execute() override
  {
    ++runs;
    m_body(this);
  }
  // The event keeps its signal until a wait takes it, so a request arriving between the flag test
  // and the wait is not lost.
  void wakeForStop() override { wake.notify(); }

private:
  std::function<void(TestThread *)> m_body;
  std::atomic<int> *m_deleted;
};

}  // namespace

TEST(ThreadTest, CreatedSuspendedStartsAtResume)
{
  TestThread thread([](TestThread *) {});
  EXPECT_FALSE(thread.isActive());
  EXPECT_TRUE(thread.wait());  // never resumed: returns at once
  EXPECT_EQ(0, thread.runs.load());

  ASSERT_TRUE(thread.resume());
  EXPECT_TRUE(thread.wait());
  EXPECT_FALSE(thread.isActive());
  EXPECT_EQ(1, thread.runs.load());
  // A second resume starts nothing.
  EXPECT_FALSE(thread.resume());
  EXPECT_EQ(1, thread.runs.load());
}

TEST(ThreadTest, TerminateWakesTheBodyAndWaitReturnsAfterItsEnd)
{
  TestThread thread([](TestThread *self) { self->untilStopped(); });
  ASSERT_TRUE(thread.resume());
  EXPECT_TRUE(thread.isActive());
  EXPECT_FALSE(thread.stopRequested());
  thread.terminate();
  EXPECT_TRUE(thread.stopRequested());
  EXPECT_TRUE(thread.wait());
  EXPECT_FALSE(thread.isActive());
}

TEST(ThreadTest, SuspendStopsFurtherWorkWithoutFreezingTheThread)
{
  LocalMutex lock;
  std::atomic<int> passes{0};
  TestThread thread([&](TestThread *self) {
    // Works under a lock, as the update notifier does; a frozen thread would keep it.
    while (!self->stopRequested()) {
      AutoLock guard(&lock);
      ++passes;
      // The lock stays held during this one millisecond wait, so a suspend usually arrives while
      // the thread owns it.
      self->wake.waitForEvent(1);
    }
  });
  ASSERT_TRUE(thread.resume());
  // Suspending acts as a stop request: the loop leaves, the guard releases the lock, and the
  // thread cannot be resumed afterwards.
  EXPECT_TRUE(thread.suspend());
  EXPECT_TRUE(thread.wait());
  // Read after the join, when nothing can raise the count any more.
  int after = passes.load();
  {
    AutoLock guard(&lock);  // the lock is free again
  }
  EXPECT_FALSE(thread.resume());
  EXPECT_EQ(after, passes.load());
}

TEST(ThreadTest, AnyExceptionEndsTheThreadQuietly)
{
  // The three bodies cover the library's own exception, a standard one and a thrown value that is
  // no class at all.
  std::vector<std::function<void(TestThread *)>> bodies = {
    [](TestThread *) { throw Exception(L"failed"); },
    [](TestThread *) { throw std::runtime_error("failed"); },
    [](TestThread *) { throw 42; },
  };
  for (auto &body : bodies) {
    std::atomic<int> deleted{0};
    ThreadCollector collector;
    TestThread *thread = new TestThread(body, &deleted);
    ASSERT_TRUE(thread->resume());
    thread->wait();
    EXPECT_FALSE(thread->isActive());
    collector.addThread(thread);
    collector.deleteDeadThreads();
    EXPECT_EQ(1, deleted.load());
  }
}

TEST(ThreadTest, WaitFromTheThreadItselfFails)
{
  // The initial -1 tells a body that never ran from a wait() that returned false.
  std::atomic<int> result{-1};
  TestThread thread([&](TestThread *self) { result = self->wait() ? 1 : 0; });
  ASSERT_TRUE(thread.resume());
  ASSERT_TRUE(thread.wait());
  EXPECT_EQ(0, result.load());
}

TEST(ThreadTest, ThreadMayDeleteItselfAtTheEndOfItsBody)
{
  std::atomic<int> deleted{0};
  WindowsEvent done;
  TestThread *thread = new TestThread(
    [&](TestThread *self) {
      WindowsEvent *finished = &done;  // the closure goes with the thread object
      // This destroys the closure and its captures while the lambda is still running, so only
      // locals on the stack may be used afterwards.
      delete self;
      finished->notify();
    },
    &deleted);
  ASSERT_TRUE(thread->resume());
  // The thread object may already be gone, so the test waits on its own event and must not touch
  // the pointer. The destructor raises the counter before the event is signalled.
  done.waitForEvent();
  EXPECT_EQ(1, deleted.load());
}

TEST(ThreadTest, CollectorDeletesThreadsTheMomentTheyEnd)
{
  // The collector deletes a thread as soon as it reads active false; the thread is then still
  // returning from its entry. Sanitizers catch any touch of the freed object.
  std::atomic<int> deleted{0};
  const int count = 32;
  {
    ThreadCollector collector;
    for (int i = 0; i < count; i++) {
      TestThread *thread = new TestThread([](TestThread *) {}, &deleted);
      thread->resume();
      collector.addThread(thread);
    }
    // One pass may find some threads still active, so passes repeat until all 32 are gone.
    while (deleted.load() < count) {
      collector.deleteDeadThreads();
      std::this_thread::yield();
    }
  }
  EXPECT_EQ(count, deleted.load());
}

TEST(ThreadTest, DestroyingACollectorStopsAndDeletesItsThreads)
{
  std::atomic<int> deleted{0};
  {
    ThreadCollector collector;
    for (int i = 0; i < 3; i++) {
      TestThread *thread = new TestThread([](TestThread *self) { self->untilStopped(); }, &deleted);
      thread->resume();
      collector.addThread(thread);
    }
    collector.addThread(new TestThread([](TestThread *) {}, &deleted));  // never resumed
  }
  // Three stopped threads and one that never ran make four.
  EXPECT_EQ(4, deleted.load());
}

TEST(ThreadTest, ASecondZombieKillerNeverClearsTheLiveOne)
{
  EXPECT_EQ(nullptr, ZombieKiller::getInstance());
  std::atomic<int> deleted{0};
  {
    ZombieKiller first;
    EXPECT_EQ(&first, ZombieKiller::getInstance());
    {
      ZombieKiller second;
      EXPECT_EQ(&first, ZombieKiller::getInstance());
      // This zombie goes to the second killer, whose destructor deletes it at the end of the block
      // without affecting the registered instance.
      second.addZombie(new TestThread([](TestThread *self) { self->untilStopped(); }, &deleted));
    }
    EXPECT_EQ(1, deleted.load());
    EXPECT_EQ(&first, ZombieKiller::getInstance());

    TestThread *running = new TestThread([](TestThread *self) { self->untilStopped(); }, &deleted);
    running->resume();
    ZombieKiller::getInstance()->addZombie(running);
    // The body is blocked until stopped, so the killer must request the stop before it can delete
    // the thread, raising the count from 1 to 2.
    first.killAllZombies();
    EXPECT_EQ(2, deleted.load());
  }
  EXPECT_EQ(nullptr, ZombieKiller::getInstance());
}

TEST(LocalMutexTest, ReentrantLockingLeavesItFreeAfterAsManyUnlocks)
{
  LocalMutex mutex;
  mutex.lock();
  {
    AutoLock again(&mutex);
  }
  mutex.unlock();
  std::atomic<bool> taken{false};
  // Another thread has to try the lock, since the owner could take a reentrant mutex again even if
  // one unlock were missing.
  std::thread other([&] {
    AutoLock guard(&mutex);
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken.load());
}

TEST(WindowsEventTest, AutoResetSemantics)
{
  WindowsEvent event;
  EXPECT_FALSE(event.waitForEvent(0));
  event.notify();
  event.notify();  // signalling twice still wakes one wait
  EXPECT_TRUE(event.waitForEvent(0));
  EXPECT_FALSE(event.waitForEvent(0));

  // The signal may come before or after the wait begins; it is kept until taken, so both orders
  // pass.
  std::thread other([&] { event.notify(); });
  EXPECT_TRUE(event.waitForEvent());
  other.join();
}
