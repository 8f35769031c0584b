/*
 * Exercises signals and slot holders, first on one thread and then across several. The typed tests
 * repeat each scenario for three threading policies and compare an ordered log of slot calls with
 * the expected one. The thread tests use atomics, a promise and joins to steer or overlap
 * emissions with changes made on other threads. Holder and signal may go away in either order,
 * even during an emission, and the survivor must not reach the one that is gone.
 */
#include "kit/base/sigslot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// A slot holder that records its calls and can be told to act during one.
template <class Policy>
class Receiver : public sigslot::has_slots<Policy> {
 public:
  Receiver(Log* log, std::string name) : log_(log), name_(std::move(name)) {}
  void OnInt(int v) {
    log_->push_back(name_ + ":" + std::to_string(v));
    // Runs after the log entry and as the last step, because the action may destroy this object.
    if (action_) action_();
  }
  void OnText(const std::string& text, int n) const {
    log_->push_back(name_ + ":" + text + std::to_string(n));
  }
  std::function<void()> action_;

 private:
  Log* log_;
  std::string name_;
};

template <class Policy>
class SigslotTest : public ::testing::Test {};
using Policies = ::testing::Types<sigslot::single_threaded, sigslot::multi_threaded_local,
                                  sigslot::multi_threaded_global>;
TYPED_TEST_SUITE(SigslotTest, Policies);

TYPED_TEST(SigslotTest, SlotsRunInConnectionOrderAndDisconnectStopsThem) {
  Log log;
  Receiver<TypeParam> a(&log, "a"), b(&log, "b");
  sigslot::signal1<int, TypeParam> sig;
  sigslot::signal2<const std::string&, int, TypeParam> sig2;
  sig.connect(&a, &Receiver<TypeParam>::OnInt);
  sig.connect(&b, &Receiver<TypeParam>::OnInt);
  sig2.connect(&b, &Receiver<TypeParam>::OnText);
  sig(1);
  sig2.emit("x", 2);
  sig.disconnect(&a);
  EXPECT_FALSE(sig.is_connected(&a));
  sig(3);
  EXPECT_EQ((Log{"a:1", "b:1", "b:x2", "b:3"}), log);
}

TYPED_TEST(SigslotTest, HolderDestructionDisconnectsAndSignalDestructionIsSeenByHolder) {
  Log log;
  sigslot::signal1<int, TypeParam> sig;
  {
    Receiver<TypeParam> gone(&log, "gone");
    sig.connect(&gone, &Receiver<TypeParam>::OnInt);
  }
  // The holder's destructor removed the connection from the signal, so the emission below reaches
  // nobody.
  EXPECT_TRUE(sig.is_empty());
  sig(1);
  // The holder outlives a signal: its later destruction must not touch it.
  auto holder = std::make_unique<Receiver<TypeParam>>(&log, "h");
  {
    sigslot::signal1<int, TypeParam> short_lived;
    short_lived.connect(holder.get(), &Receiver<TypeParam>::OnInt);
    short_lived(2);
  }
  holder.reset();
  EXPECT_EQ((Log{"h:2"}), log);
}

// Each case acts from inside the first slot of an emission to a, b, c.
TYPED_TEST(SigslotTest, ChangesDuringEmissionTakeEffectAtOnce) {
  using R = Receiver<TypeParam>;
  struct Case {
    const char* name;
    // Gets b as its owning pointer, so that a case can delete it; the other holders live on the
    // stack.
    std::function<void(sigslot::signal1<int, TypeParam>*, R* self,
                       std::unique_ptr<R>* b, R* c)> act;
    Log expected;
  };
  // Each log covers two emissions, 1 and 2. Removals count within the running emission: once a
  // disconnects b, b:1 is missing. A new connection waits for the next one: c connected again
  // gives a single c:1 but c:2 twice, as a repeated connection is kept.
  const Case cases[] = {
      {"a disconnects itself", [](auto* sig, R* self, auto*, R*) { sig->disconnect(self); },
       {"a:1", "b:1", "c:1", "b:2", "c:2"}},
      {"a disconnects b", [](auto* sig, R*, auto* b, R*) { sig->disconnect(b->get()); },
       {"a:1", "c:1", "a:2", "c:2"}},
      {"a deletes b", [](auto*, R*, auto* b, R*) { b->reset(); },
       {"a:1", "c:1", "a:2", "c:2"}},
      {"a disconnects all", [](auto* sig, R*, auto*, R*) { sig->disconnect_all(); },
       {"a:1"}},
      {"a connects c again", [](auto* sig, R*, auto*, R* c) {
         sig->connect(c, &R::OnInt);
       }, {"a:1", "b:1", "c:1", "a:2", "b:2", "c:2", "c:2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    sigslot::signal1<int, TypeParam> sig;
    R a(&log, "a"), cc(&log, "c");
    auto b = std::make_unique<R>(&log, "b");
    sig.connect(&a, &R::OnInt);
    sig.connect(b.get(), &R::OnInt);
    sig.connect(&cc, &R::OnInt);
    // Limits the action to the first emission; otherwise emission 2 would act again, for instance
    // connecting c a third time.
    bool once = true;
    a.action_ = [&] {
      if (once) {
        once = false;
        c.act(&sig, &a, &b, &cc);
      }
    };
    sig(1);
    sig(2);
    EXPECT_EQ(c.expected, log);
  }
}

TYPED_TEST(SigslotTest, SlotMayDeleteItsOwnHolderOrTheSignalItself) {
  using R = Receiver<TypeParam>;
  Log log;
  auto sig = std::make_unique<sigslot::signal1<int, TypeParam>>();
  auto a = std::make_unique<R>(&log, "a");
  R b(&log, "b");
  sig->connect(a.get(), &R::OnInt);
  sig->connect(&b, &R::OnInt);
  // The emission has to survive losing the holder it is calling and still go on to b.
  a->action_ = [&] { a.reset(); };
  (*sig)(1);
  EXPECT_EQ((Log{"a:1", "b:1"}), log);

  // By now a is gone, so the second emission starts at b, which destroys the signal before c's
  // turn.
  b.action_ = [&] { sig.reset(); };
  R c(&log, "c");
  sig->connect(&c, &R::OnInt);
  (*sig)(2);
  // c was disconnected by the signal's destruction inside b's slot.
  EXPECT_EQ((Log{"a:1", "b:1", "b:2"}), log);
}

// The emitting thread is inside a slot while another thread destroys the
// slot's holder, or the signal itself: the destruction must not complete
// before the slot has returned.
TEST(SigslotThreadsTest, DestructionOnAnotherThreadWaitsForTheRunningSlot) {
  class Holder : public sigslot::has_slots<sigslot::multi_threaded_local> {
   public:
    // Disconnects here, while the atomics below still exist. Left to the base destructor, the wait
    // for a running slot would begin only after they were destroyed.
    ~Holder() override { disconnect_all(); }
    void OnEvent(int v) {
      entered.store(true);
      while (!release.load()) std::this_thread::yield();
      value.store(v);  // would be a use after free if the holder were gone
    }
    std::atomic<bool> entered{false}, release{false};
    std::atomic<int> value{0};
  };
  for (bool destroy_signal : {false, true}) {
    SCOPED_TRACE(destroy_signal ? "the signal" : "the holder");
    auto sig = std::make_unique<sigslot::signal1<int, sigslot::multi_threaded_local>>();
    auto holder = std::make_unique<Holder>();
    sig->connect(holder.get(), &Holder::OnEvent);
    // The main thread uses this copy because the destroyer thread may be resetting the unique_ptr
    // at the same time.
    Holder* raw = holder.get();
    std::thread emitter([s = sig.get()] { (*s)(7); });
    while (!raw->entered.load()) std::this_thread::yield();
    int seen = -1;
    std::thread destroyer([&] {
      if (destroy_signal) {
        sig.reset();
        // Read right after the reset returns: 7 shows that the slot had finished, 0 that the reset
        // did not wait.
        seen = raw->value.load();
      } else {
        holder.reset();
      }
    });
    // The holder still exists here, since its destruction waits for the slot and the slot waits
    // for this flag.
    raw->release.store(true);
    destroyer.join();
    emitter.join();
    if (destroy_signal) {
      EXPECT_EQ(7, seen);
    } else {
      EXPECT_TRUE(sig->is_empty());
      (*sig)(8);  // nobody left to call
    }
  }
}

// A slot waits for another thread that emits the same signal and connects and
// disconnects a holder of its own: no lock is held while the slot runs.
TEST(SigslotThreadsTest, ASlotMayWaitForAnotherThreadUsingTheSameSignal) {
  class Holder : public sigslot::has_slots<> {
   public:
    ~Holder() override { disconnect_all(); }
    void OnEvent(int v) {
      calls++;
      if (action) action(v);
    }
    std::function<void(int)> action;
    std::atomic<int> calls{0};
  };
  sigslot::signal1<int> sig;
  Holder waiting;
  sig.connect(&waiting, &Holder::OnEvent);
  std::thread other;
  std::promise<void> done;
  bool finished_in_time = false;
  std::atomic<int> late_calls{0};
  waiting.action = [&](int v) {
    // This slot also receives 2 and 3 from the other thread; only the first emission may start
    // that thread.
    if (v != 1) return;
    other = std::thread([&] {
      sig(2);
      Holder late;
      sig.connect(&late, &Holder::OnEvent);
      sig(3);
      late_calls = late.calls.load();
      sig.disconnect(&late);
      done.set_value();
    });
    // The time limit turns a lock held during the slot into a failed check: the slot returns after
    // ten seconds and the other thread can finish.
    finished_in_time = done.get_future().wait_for(std::chrono::seconds(10)) ==
                       std::future_status::ready;
  };
  sig(1);
  other.join();
  EXPECT_TRUE(finished_in_time);
  // The waiting holder gets 1, 2 and 3; the late one is connected only for 3.
  EXPECT_EQ(3, waiting.calls.load());
  EXPECT_EQ(1, late_calls.load());
  EXPECT_TRUE(sig.is_connected(&waiting));
}

TEST(SigslotThreadsTest, ConnectDisconnectAndEmitFromSeveralThreadsStayConsistent) {
  // Emitters, and holders coming and going on other threads: nothing may
  // deadlock, race or call a destroyed holder.
  class Counter : public sigslot::has_slots<> {
   public:
    ~Counter() override { disconnect_all(); }
    void OnTick(int) { ++calls; }
    std::atomic<int> calls{0};
  };
  sigslot::signal1<int> sig;
  Counter steady;
  sig.connect(&steady, &Counter::OnTick);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      while (!stop.load()) sig(1);
    });
  }
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 300; ++round) {
        Counter transient;
        sig.connect(&transient, &Counter::OnTick);
        // Odd rounds disconnect explicitly, even rounds leave it to the destructor, so both ways
        // run against live emissions.
        if (round % 2) sig.disconnect(&transient);
      }
    });
  }
  // The holder threads, at index 2 and up, are joined first so that the emitters keep running
  // until the last holder is gone.
  for (size_t i = 2; i < threads.size(); ++i) threads[i].join();
  stop.store(true);
  threads[0].join();
  threads[1].join();
  EXPECT_TRUE(sig.is_connected(&steady));
  // With all threads joined the count is stable, and exactly one more call shows that the steady
  // holder is still connected once.
  int before = steady.calls.load();
  sig(2);
  EXPECT_EQ(before + 1, steady.calls.load());
  EXPECT_FALSE(sig.is_empty());
}

}  // namespace
