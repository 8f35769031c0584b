// rtc threads: a message queue served by a GLib main context.
//
// A started Thread runs its own GLib main context, pushed as the thread
// default on that thread, so that GLib-based objects (libnice agents, fd
// watches) created with context() live on it. WrapCurrent() instead makes an
// existing thread an rtc thread whose queue is served by the loop that already
// runs there (on the GUI thread: the default context, which Qt's event loop
// runs); Thread::ProcessMessages pumps it by hand, as tests do.
//
// Thread rules:
// - Start, Stop and the destructor are called by the thread that owns the
//   Thread object, never on the thread itself (Quit is the way to end from
//   inside). A subclass that overrides Run calls Stop() in its own destructor.
//   An rtc thread waiting in Stop keeps running sends addressed to it, so the
//   ending thread may still send to it.
// - Send and Invoke may be called from any thread, the Thread's own included
//   (then they run inline). A sending thread that is itself an rtc thread
//   keeps running sends addressed to it while it waits, so two threads may
//   send to each other; posted messages of the waiting thread wait.
// - Send to a thread that is not running (not started, stopped, not wrapped)
//   runs nothing and returns false; Invoke then returns a value-initialised
//   result.
// - The rest of the queue interface is in messagequeue.h.
#ifndef KIT_BASE_THREAD_H_
#define KIT_BASE_THREAD_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "kit/base/messagequeue.h"

namespace rtc {

class Thread : public MessageQueue {
 public:
  Thread();
  ~Thread() override;

  // The rtc thread that is running the caller, or null.
  static Thread* Current();

  bool IsCurrent() const;

  // Names the OS thread (at most 15 characters are kept); before Start.
  void SetName(const std::string& name) { name_ = name; }
  const std::string& name() const { return name_; }

  // Starts the OS thread, which runs Run(). Returns false when it already
  // runs or this object wraps a thread.
  bool Start();
  // Quits and waits until the thread has ended. Pending posted messages
  // stay queued; pending sends return false.
  virtual void Stop();
  // Runs the queue until Quit; override to do other work on the thread.
  virtual void Run();
  bool IsRunning() const { return running_; }

  // Runs |phandler| with the message on this thread and waits for it.
  // The handler owns |pdata| as for a posted message. Returns whether it ran.
  bool Send(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);

  // Runs |functor| on this thread, waits and returns its result.
  template <class ReturnT, class FunctorT>
  ReturnT Invoke(FunctorT&& functor) {
    FunctorMessageHandler<ReturnT, typename std::decay<FunctorT>::type> handler(
        std::forward<FunctorT>(functor));
    Send(&handler);
    return handler.MoveResult();
  }

  // Pumps the queue on the current thread (this must be Current()):
  // 0 runs what is ready and returns at once, kForever runs until Quit, any
  // other value runs for that many milliseconds of the monotonic system
  // clock. Returns false when the queue is quitting.
  bool ProcessMessages(int cms);

  // Holds off the end of the thread: once its run has ended (Quit, Stop),
  // a started thread goes on running its GLib context, never its queue,
  // until every hold taken is released, for at most kEndHoldMs. For work
  // that must reach the network before the thread goes, such as a closing
  // ICE agent freeing its TURN allocation. Any thread; the returned function
  // releases the hold (once) and may outlive this Thread.
  static const int kEndHoldMs = 1000;
  std::function<void()> HoldEnd();

  // Makes this object stand for the calling thread, served by the GLib
  // context that the thread's own loop runs: its pushed thread-default
  // context, or on the main thread the global default context (the GUI
  // loop). A thread with neither gets this object's private context, which
  // runs only when the thread calls ProcessMessages. Fails when the calling
  // thread already is an rtc thread or this object runs a thread of its own.
  bool WrapCurrent();
  // Undoes WrapCurrent; on the wrapped thread.
  void UnwrapCurrent();

 private:
  void ThreadMain();
  void Join();
  // Runs the context while holds of HoldEnd remain, within kEndHoldMs.
  void FinishHeldWork();

  std::string name_;
  std::thread thread_;
  // Join waits on the joining rtc thread's queue, so that it keeps running
  // sends addressed to it (the ending thread may be waiting in one).
  std::atomic<bool> finished_{false};
  std::mutex join_mu_;
  std::shared_ptr<Core> joiner_;  // guarded by join_mu_
  GMainContext* own_context_ = nullptr;
  std::shared_ptr<std::atomic<int>> end_holds_ = std::make_shared<std::atomic<int>>(0);
  bool running_ = false;  // touched by the owning thread only
  bool wrapped_ = false;
};

}  // namespace rtc

#endif  // KIT_BASE_THREAD_H_
