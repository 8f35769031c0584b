#include "kit/base/thread.h"

#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include "kit/base/logging.h"
#include "kit/base/threadmanager.h"

namespace rtc {

namespace {

// Runs |ctx| until |done| holds or |ms| milliseconds of the monotonic clock
// have passed; a timer wakes the wait at the deadline.
void RunContextUntil(GMainContext* ctx, int ms, const std::function<bool()>& done) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(ms) * 1000;
  GSource* timer = g_timeout_source_new(ms);
  g_source_set_callback(
      timer, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(timer, ctx);
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(ctx, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
}

}  // namespace

Thread::Thread() : own_context_(g_main_context_new()) {
  // The queue's source lives on the thread's own context from the start, so
  // context() is the same before, during and after the run.
  AttachTo(own_context_);
}

Thread::~Thread() {
  Stop();
  if (wrapped_) {
    if (IsCurrent()) {
      UnwrapCurrent();
    } else {
      LOG(LS_ERROR) << "Thread " << name_ << " destroyed away from the thread it wraps";
    }
  }
  Detach();
  g_main_context_unref(own_context_);
}

Thread* Thread::Current() { return ThreadManager::Instance()->CurrentThread(); }

bool Thread::IsCurrent() const { return Current() == this; }

bool Thread::Start() {
  if (running_ || wrapped_) return false;
  Restart();
  SetServing(true);
  running_ = true;
  thread_ = std::thread(&Thread::ThreadMain, this);
  return true;
}

void Thread::ThreadMain() {
  if (!name_.empty()) pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  g_main_context_push_thread_default(own_context_);
  SetOwner(std::this_thread::get_id());
  ThreadManager::Instance()->SetCurrentThread(this);
  Run();
  // Senders still waiting get false; posted messages stay for a restart.
  SetServing(false);
  FinishHeldWork();
  ThreadManager::Instance()->SetCurrentThread(nullptr);
  SetOwner(std::thread::id());
  g_main_context_pop_thread_default(own_context_);
  // First the flag, then the look at the joiner: a joiner that registers
  // meanwhile sees the flag itself.
  finished_.store(true);
  std::shared_ptr<Core> joiner;
  {
    std::lock_guard<std::mutex> lock(join_mu_);
    joiner = joiner_;
  }
  if (joiner) NotifyWaiter(joiner);
}

void Thread::Run() { ProcessMessages(kForever); }

std::function<void()> Thread::HoldEnd() {
  std::shared_ptr<std::atomic<int>> holds = end_holds_;
  holds->fetch_add(1);
  g_main_context_ref(own_context_);
  std::shared_ptr<GMainContext> context(own_context_, &g_main_context_unref);
  auto released = std::make_shared<std::atomic<bool>>(false);
  return [holds, context, released] {
    if (released->exchange(true)) return;
    holds->fetch_sub(1);
    g_main_context_wakeup(context.get());
  };
}

void Thread::FinishHeldWork() {
  if (end_holds_->load() <= 0) return;
  // The queue's source runs nothing once the queue quits: only the
  // context's other sources (sockets, timers) run here.
  RunContextUntil(own_context_, kEndHoldMs, [this] { return end_holds_->load() <= 0; });
  if (end_holds_->load() > 0)
    LOG(LS_WARNING) << "Thread " << name_ << " ends with " << end_holds_->load()
                    << " held piece(s) of work unfinished";
}

void Thread::Stop() {
  if (!running_) return;
  if (IsCurrent()) {
    // A thread cannot wait for itself: it ends once its handler returns.
    Quit();
    return;
  }
  Quit();
  Join();
}

void Thread::Join() {
  Thread* current = Current();
  if (thread_.joinable() && current) {
    {
      std::lock_guard<std::mutex> lock(join_mu_);
      joiner_ = current->core_;
    }
    current->WaitRunningSends([this] { return finished_.load(); });
    std::lock_guard<std::mutex> lock(join_mu_);
    joiner_.reset();
  }
  if (thread_.joinable()) thread_.join();
  finished_.store(false);
  running_ = false;
}

bool Thread::Send(MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  Message msg;
  msg.phandler = phandler;
  msg.message_id = id;
  msg.pdata = pdata;
  if (IsCurrent()) {
    phandler->OnMessage(&msg);
    return true;
  }
  if (!SendAndWait(msg, Current())) {
    LOG(LS_WARNING) << "Send to thread " << name_ << " that does not run; message "
                    << id << " dropped";
    return false;
  }
  return true;
}

bool Thread::ProcessMessages(int cms) {
  GMainContext* ctx = context();
  if (!IsCurrent() || !ctx) return false;
  if (cms == 0) {
    while (!IsQuitting() && g_main_context_iteration(ctx, FALSE)) {
    }
  } else if (cms == kForever) {
    while (!IsQuitting()) g_main_context_iteration(ctx, TRUE);
  } else {
    RunContextUntil(ctx, cms, [this] { return IsQuitting(); });
  }
  return !IsQuitting();
}

bool Thread::WrapCurrent() {
  if (running_ || wrapped_ || Current() != nullptr) return false;
  // The context that this thread's own loop runs: the one it pushed as thread
  // default, or on the main thread the global default (Qt's GUI loop). Any
  // other thread without a context of its own keeps the queue on this
  // Thread's private context, so that no other thread's loop runs its
  // messages; they run when it pumps (or, for sends, while it waits).
  GMainContext* ctx = g_main_context_get_thread_default();
  if (!ctx && gettid() == getpid()) ctx = g_main_context_default();
  if (!ctx) ctx = own_context_;
  AttachTo(ctx);
  SetOwner(std::this_thread::get_id());
  Restart();
  SetServing(true);
  ThreadManager::Instance()->SetCurrentThread(this);
  wrapped_ = true;
  return true;
}

void Thread::UnwrapCurrent() {
  if (!wrapped_ || !IsCurrent()) return;
  SetServing(false);
  ThreadManager::Instance()->SetCurrentThread(nullptr);
  SetOwner(std::thread::id());
  AttachTo(own_context_);
  wrapped_ = false;
}

}  // namespace rtc
