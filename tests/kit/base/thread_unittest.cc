#include "kit/base/thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/base/fakeclock.h"
#include "kit/base/safetyflag.h"
#include "kit/base/threadmanager.h"

namespace rtc {
namespace {

// Records the ids it receives, and on which rtc thread.
class Recorder : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    std::lock_guard<std::mutex> lock(mu_);
    ids_.push_back(msg->message_id);
    threads_.push_back(Thread::Current());
    delete msg->pdata;
  }
  std::vector<uint32_t> ids() {
    std::lock_guard<std::mutex> lock(mu_);
    return ids_;
  }
  std::vector<Thread*> threads() {
    std::lock_guard<std::mutex> lock(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  std::vector<uint32_t> ids_;
  std::vector<Thread*> threads_;
};

// Counts its destructions, to show who deleted a message's data.
class CountedData : public MessageData {
 public:
  explicit CountedData(std::atomic<int>* deleted) : deleted_(deleted) {}
  ~CountedData() override { ++*deleted_; }

 private:
  std::atomic<int>* deleted_;
};

// Waits until |thread| has run everything posted to it so far (a send would
// not do: sends overtake posted messages).
void Flush(Thread* thread) {
  std::promise<void> done;
  thread->PostTask([&] { done.set_value(); });
  done.get_future().wait();
}

// The same for delayed messages already due (they keep their order).
void FlushDelayed(Thread* thread) {
  std::promise<void> done;
  thread->PostDelayedTask(0, [&] { done.set_value(); });
  done.get_future().wait();
}

// The test's own thread as a wrapped rtc thread, pumped by hand.
class WrappedThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    current_ = ThreadManager::Instance()->WrapCurrentThread();
    ASSERT_NE(nullptr, current_);
  }
  void TearDown() override { ThreadManager::Instance()->UnwrapCurrentThread(); }
  Thread* current_ = nullptr;
};

TEST_F(WrappedThreadTest, SendToTheCurrentThreadRunsInlineWithoutPumping) {
  Recorder rec;
  EXPECT_TRUE(current_->IsCurrent());
  EXPECT_EQ(current_, Thread::Current());
  EXPECT_TRUE(current_->Send(&rec, 5));
  EXPECT_EQ(std::vector<uint32_t>{5}, rec.ids());
  EXPECT_EQ(42, current_->Invoke<int>([] { return 42; }));
  // Wrapping again is a no-op that returns the same thread.
  EXPECT_EQ(current_, ThreadManager::Instance()->WrapCurrentThread());
}

TEST_F(WrappedThreadTest, PostsRunInOrderOnlyWhenTheQueueIsPumped) {
  Recorder rec;
  for (uint32_t id = 1; id <= 5; ++id) current_->Post(&rec, id);
  EXPECT_TRUE(rec.ids().empty());
  EXPECT_EQ(5u, current_->size());
  current_->ProcessMessages(0);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5}), rec.ids());
  EXPECT_TRUE(current_->empty());
}

TEST_F(WrappedThreadTest, DelayedMessagesRunInDueOrderOnceTheFakeClockPasses) {
  ScopedFakeClock clock(1000);
  Recorder rec;
  current_->PostDelayed(100, &rec, 1);
  current_->PostDelayed(50, &rec, 2);
  current_->PostDelayed(50, &rec, 3);  // same due time: posting order
  current_->PostDelayed(-5, &rec, 4);  // already due
  current_->Post(&rec, 5);
  current_->ProcessMessages(0);
  EXPECT_EQ((std::vector<uint32_t>{5, 4}), rec.ids());
  clock.AdvanceTimeMillis(49);
  current_->ProcessMessages(0);
  EXPECT_EQ((std::vector<uint32_t>{5, 4}), rec.ids());
  clock.AdvanceTimeMillis(1);
  current_->ProcessMessages(0);
  EXPECT_EQ((std::vector<uint32_t>{5, 4, 2, 3}), rec.ids());
  clock.AdvanceTimeMillis(1000);
  current_->ProcessMessages(0);
  EXPECT_EQ((std::vector<uint32_t>{5, 4, 2, 3, 1}), rec.ids());
}

TEST_F(WrappedThreadTest, AHandlerThatPumpsTheQueueAgainKeepsTheOrder) {
  std::vector<int> order;
  current_->PostTask([&] {
    order.push_back(1);
    current_->ProcessMessages(0);  // runs 2 and 3 inside this message
    order.push_back(4);
  });
  current_->PostTask([&] { order.push_back(2); });
  current_->PostTask([&] { order.push_back(3); });
  current_->ProcessMessages(0);
  current_->PostTask([&] { order.push_back(5); });
  current_->ProcessMessages(0);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), order);
}

TEST_F(WrappedThreadTest, ClearRemovesMatchingMessagesAndDeletesOrHandsOverTheirData) {
  std::atomic<int> deleted{0};
  Recorder a, b;
  for (uint32_t id = 1; id <= 3; ++id) {
    current_->Post(&a, id, new CountedData(&deleted));
    current_->PostDelayed(10, &b, id, new CountedData(&deleted));
  }
  current_->Clear(&a, 2);
  EXPECT_EQ(1, deleted);
  MessageList removed;
  current_->Clear(&b, MQID_ANY, &removed);
  ASSERT_EQ(3u, removed.size());
  EXPECT_EQ(1, deleted);  // handed over, not deleted
  for (Message& m : removed) {
    EXPECT_EQ(&b, m.phandler);
    delete m.pdata;
  }
  EXPECT_EQ(4, deleted);
  current_->Post(&b, 9);
  current_->ProcessMessages(0);
  EXPECT_EQ((std::vector<uint32_t>{1, 3}), a.ids());
  EXPECT_EQ(std::vector<uint32_t>{9}, b.ids());
  current_->Post(&a, 7, new CountedData(&deleted));
  current_->Clear(nullptr);  // any handler
  EXPECT_TRUE(current_->empty());
  EXPECT_EQ(7, deleted);  // a's two run messages were deleted by the handler
}

TEST_F(WrappedThreadTest, ADyingHandlerTakesItsQueuedMessagesWithIt) {
  std::atomic<int> deleted{0};
  Recorder survivor;
  {
    Recorder doomed;
    current_->Post(&doomed, 1, new CountedData(&deleted));
    current_->PostDelayed(5, &doomed, 2, new CountedData(&deleted));
    current_->Post(&survivor, 3);
  }
  EXPECT_EQ(2, deleted);
  current_->ProcessMessages(0);  // would run on a freed handler otherwise
  EXPECT_EQ(std::vector<uint32_t>{3}, survivor.ids());
}

TEST(ThreadTest, SendAcrossThreadsRunsOnTheTargetAndReturnsItsResult) {
  Thread worker;
  worker.SetName("worker");
  ASSERT_TRUE(worker.Start());
  EXPECT_FALSE(worker.IsCurrent());
  Thread* seen = nullptr;
  std::string result = worker.Invoke<std::string>([&] {
    seen = Thread::Current();
    return std::string("from ") + (seen->IsCurrent() ? "worker" : "elsewhere");
  });
  EXPECT_EQ(&worker, seen);
  EXPECT_EQ("from worker", result);
  // The worker runs its own GLib context as the thread default.
  GMainContext* ctx = worker.Invoke<GMainContext*>([] { return g_main_context_get_thread_default(); });
  EXPECT_EQ(worker.context(), ctx);
  EXPECT_NE(g_main_context_default(), ctx);
  Recorder rec;
  EXPECT_TRUE(worker.Send(&rec, 8));
  EXPECT_EQ(std::vector<uint32_t>{8}, rec.ids());
  EXPECT_EQ(std::vector<Thread*>{&worker}, rec.threads());
}

TEST(ThreadTest, PostsFromSeveralThreadsKeepEachSendersOrder) {
  Thread worker;
  ASSERT_TRUE(worker.Start());
  Recorder rec;
  const uint32_t kPerSender = 200;
  auto produce = [&](uint32_t base) {
    for (uint32_t i = 0; i < kPerSender; ++i) worker.Post(&rec, base + i);
  };
  std::thread p1(produce, 0), p2(produce, 1000);
  p1.join();
  p2.join();
  Flush(&worker);
  std::vector<uint32_t> ids = rec.ids();
  ASSERT_EQ(2 * kPerSender, ids.size());
  uint32_t next[2] = {0, 1000};
  for (uint32_t id : ids) {
    uint32_t& expected = next[id >= 1000 ? 1 : 0];
    EXPECT_EQ(expected, id);
    expected = id + 1;
  }
}

TEST(ThreadTest, DelayedMessageOnAnotherThreadWaitsForTheFakeClock) {
  ScopedFakeClock clock(0);
  Thread worker;
  ASSERT_TRUE(worker.Start());
  std::promise<int64_t> fired;
  worker.PostDelayedTask(5000, [&] { fired.set_value(TimeMillis()); });
  // Round trips through the worker show that it looked and did not fire.
  clock.AdvanceTimeMillis(4999);
  worker.WakeUp();
  Flush(&worker);
  std::future<int64_t> f = fired.get_future();
  EXPECT_EQ(std::future_status::timeout, f.wait_for(std::chrono::seconds(0)));
  clock.AdvanceTimeMillis(1);
  worker.WakeUp();
  EXPECT_EQ(5000, f.get());
}

TEST(ThreadTest, ThreadsThatSendToEachOtherDoNotDeadlock) {
  // The GUI-to-signalling pattern: a waits in a send to b while b's handler
  // sends back to a.
  Thread a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  int result = a.Invoke<int>([&] {
    return b.Invoke<int>([&] { return a.Invoke<int>([&] { return a.IsCurrent() ? 7 : -1; }); });
  });
  EXPECT_EQ(7, result);
}

TEST(ThreadTest, AThreadWaitingInASendRunsOnlyTheSendsOfItsTarget) {
  // The signalling thread waits for the media worker while the GUI thread
  // sends it a task (one that may destroy what the waiting caller still
  // uses): the GUI's task waits for the signalling thread's loop; the
  // worker's own send back still runs, or the two would deadlock.
  Thread signalling, worker;
  ASSERT_TRUE(signalling.Start());
  ASSERT_TRUE(worker.Start());
  std::atomic<bool> gui_task_ran{false};
  bool ran_inside_the_wait = true;
  std::thread gui;
  signalling.Invoke<void>([&] {
    gui = std::thread([&] { signalling.Invoke<void>([&] { gui_task_ran = true; }); });
    worker.Invoke<void>([&] {
      while (signalling.waiting_sends() == 0 && !gui_task_ran) std::this_thread::yield();
      ran_inside_the_wait = signalling.Invoke<bool>([&] { return gui_task_ran.load(); });
    });
  });
  gui.join();
  EXPECT_FALSE(ran_inside_the_wait);
  EXPECT_TRUE(gui_task_ran);
}

TEST_F(WrappedThreadTest, StoppingAThreadThatSendsBackToTheStopperDoesNotDeadlock) {
  // Shutdown order: the GUI thread stops the signalling thread while a task
  // there still hands something to the GUI thread.
  Thread worker;
  ASSERT_TRUE(worker.Start());
  std::promise<void> started, stopping;
  std::shared_future<void> stop_begun = stopping.get_future().share();
  int answer = 0;
  Thread* gui = current_;
  worker.PostTask([&, stop_begun] {
    started.set_value();
    stop_begun.wait();
    answer = gui->Invoke<int>([] { return 42; });
  });
  started.get_future().wait();
  stopping.set_value();
  worker.Stop();
  EXPECT_EQ(42, answer);
  EXPECT_FALSE(worker.IsRunning());
}

TEST(ThreadTest, SendToAThreadThatDoesNotRunRunsNothing) {
  std::atomic<int> deleted{0};
  Recorder rec;
  Thread never_started;
  EXPECT_FALSE(never_started.Send(&rec, 1, new CountedData(&deleted)));
  EXPECT_EQ(1, deleted);
  Thread stopped;
  ASSERT_TRUE(stopped.Start());
  stopped.Stop();
  bool ran = false;
  EXPECT_EQ(0, stopped.Invoke<int>([&] {
    ran = true;
    return 5;
  }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(rec.ids().empty());
  // A stopped thread starts again and runs what was posted meanwhile.
  stopped.Post(&rec, 2);
  ASSERT_TRUE(stopped.Start());
  EXPECT_EQ(3, stopped.Invoke<int>([] { return 3; }));
  Flush(&stopped);
  EXPECT_EQ(std::vector<uint32_t>{2}, rec.ids());
}

TEST(ThreadTest, DestroyingAThreadWithQueuedMessagesDeletesTheirDataUnrun) {
  std::atomic<int> deleted{0};
  Recorder rec;
  {
    Thread worker;
    ASSERT_TRUE(worker.Start());
    // Hold the worker in a handler until everything is queued; Quit ends it
    // after that handler.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    worker.PostTask([released] { released.wait(); });
    worker.Quit();
    for (uint32_t id = 0; id < 3; ++id) worker.Post(&rec, id, new CountedData(&deleted));
    worker.PostDelayed(100000, &rec, 9, new CountedData(&deleted));
    release.set_value();
  }
  EXPECT_EQ(4, deleted);
  EXPECT_TRUE(rec.ids().empty());
}

// A hold on a thread's end: once stopped, the thread runs its context's
// other sources (a socket, a timer) until the hold is released, but not its
// queue; a released hold, or one let go twice, holds nothing.
TEST(ThreadTest, AHeldEndRunsTheContextButNotTheQueueUntilReleased) {
  Recorder rec;
  Thread worker;
  ASSERT_TRUE(worker.Start());
  struct Held {
    std::function<void()> release;
    int ticks = 0;
  } held;
  held.release = worker.HoldEnd();
  // Three ticks of a source on the thread's context, then the release.
  GSource* timer = g_timeout_source_new(1);
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        Held* h = static_cast<Held*>(data);
        if (++h->ticks < 3) return G_SOURCE_CONTINUE;
        h->release();
        h->release();  // a second release does not count
        return G_SOURCE_REMOVE;
      },
      &held, nullptr);
  worker.Invoke<void>([&] {
    Thread::Current()->Quit();
    Thread::Current()->Post(&rec, 1);  // queued after the quit: never runs
    g_source_attach(timer, Thread::Current()->context());
  });
  worker.Stop();  // returns once the hold is released
  g_source_unref(timer);
  EXPECT_EQ(3, held.ticks);
  EXPECT_TRUE(rec.ids().empty());

  // Released holds leave nothing behind: the next run ends at once.
  ASSERT_TRUE(worker.Start());
  worker.HoldEnd()();
  worker.Stop();
  EXPECT_FALSE(worker.IsRunning());
}

TEST(ThreadTest, QuitFromAHandlerEndsTheThread) {
  Thread worker;
  ASSERT_TRUE(worker.Start());
  worker.PostTask([&] { Thread::Current()->Quit(); });
  worker.Stop();  // returns because the thread ended itself
  EXPECT_FALSE(worker.IsRunning());
}

TEST(ThreadTest, HandlerDestroyedElsewhereWaitsForItsRunningMessage) {
  class Slow : public MessageHandler {
   public:
    ~Slow() override { ClearPendingMessages(); }
    void OnMessage(Message* msg) override {
      if (msg->message_id == 1) {
        entered.set_value();
        released.wait();
      }
      ++value;  // a use after free if the destructor did not wait
    }
    std::promise<void> entered;
    std::shared_future<void> released;
    int value = 0;
  };
  Thread worker;
  ASSERT_TRUE(worker.Start());
  std::promise<void> release;
  auto slow = std::make_unique<Slow>();
  slow->released = release.get_future().share();
  std::future<void> entered = slow->entered.get_future();
  worker.Post(slow.get(), 1);
  worker.Post(slow.get(), 2);  // runs before the destruction or never
  entered.wait();
  std::thread destroyer([&] { slow.reset(); });
  release.set_value();
  destroyer.join();
  EXPECT_EQ(0u, worker.size());
  worker.Invoke<void>([] {});
}

TEST(ThreadTest, TaskChecksTheSafetyFlagOfItsOwner) {
  Thread worker;
  ASSERT_TRUE(worker.Start());
  auto flag = SafetyFlag::Create();
  std::atomic<int> runs{0};
  auto task = [&runs] { ++runs; };
  worker.PostTask(flag, task);
  worker.PostDelayedTask(0, flag, task);
  Flush(&worker);
  FlushDelayed(&worker);
  worker.Invoke<void>([&] { flag->SetNotAlive(); });
  worker.PostTask(flag, task);
  worker.PostDelayedTask(0, flag, task);
  Flush(&worker);
  FlushDelayed(&worker);
  EXPECT_EQ(2, runs);
}

TEST(ThreadTest, WrappedThreadIsServedByTheGLibLoopThatRunsThere) {
  // A thread that runs a plain GLib main loop on its thread-default context,
  // as Qt's event loop does on the GUI thread.
  std::promise<Thread*> wrapped;
  GMainLoop* loop = nullptr;
  std::thread gui([&] {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    loop = g_main_loop_new(ctx, FALSE);
    Thread* self = ThreadManager::Instance()->WrapCurrentThread();
    wrapped.set_value(self);
    g_main_loop_run(loop);
    ThreadManager::Instance()->UnwrapCurrentThread();
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  });
  Thread* gui_thread = wrapped.get_future().get();
  ASSERT_NE(nullptr, gui_thread);
  EXPECT_EQ(gui_thread, gui_thread->Invoke<Thread*>([] { return Thread::Current(); }));
  EXPECT_FALSE(gui_thread->IsCurrent());
  gui_thread->PostTask([&] { g_main_loop_quit(loop); });
  gui.join();
}

TEST(ThreadTest, AWrappedThreadWithoutALoopKeepsItsMessagesFromTheMainLoop) {
  // A worker that wraps itself only to call across (as a viewer thread does)
  // must not have its messages run by the loop of the global default
  // context, which belongs to the GUI thread.
  Thread target;
  ASSERT_TRUE(target.Start());
  std::promise<Thread*> wrapped;
  std::promise<void> checked;
  std::vector<std::string> ran_on;
  std::thread viewer([&] {
    Thread* self = ThreadManager::Instance()->WrapCurrentThread();
    EXPECT_NE(g_main_context_default(), self->context());
    EXPECT_EQ(1, target.Invoke<int>([] { return 1; }));
    self->PostTask([&] { ran_on.push_back("viewer"); });
    wrapped.set_value(self);
    checked.get_future().wait();
    self->ProcessMessages(0);
    ThreadManager::Instance()->UnwrapCurrentThread();
  });
  wrapped.get_future().get();
  while (g_main_context_iteration(g_main_context_default(), FALSE)) {
  }
  EXPECT_TRUE(ran_on.empty());
  checked.set_value();
  viewer.join();
  EXPECT_EQ(std::vector<std::string>{"viewer"}, ran_on);
}

}  // namespace
}  // namespace rtc
