#include "kit/base/messagequeue.h"

#include <glib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "kit/base/logging.h"
#include "kit/base/timeutils.h"

namespace rtc {

namespace {

struct DelayedMessage {
  int64_t due;
  uint64_t seq;
  Message msg;
  bool operator<(const DelayedMessage& o) const {
    return due != o.due ? due < o.due : seq < o.seq;
  }
};

bool Matches(const Message& msg, MessageHandler* phandler, uint32_t id) {
  return (phandler == nullptr || msg.phandler == phandler) &&
         (id == MQID_ANY || msg.message_id == id);
}

// Runs a posted functor.
class TaskRunner : public MessageHandler {
 public:
  void OnMessage(Message* msg) override {
    std::unique_ptr<MessageData> data(msg->pdata);
    static_cast<TypedMessageData<std::function<void()>>*>(data.get())->data()();
  }
};

TaskRunner* GetTaskRunner() {
  static TaskRunner* runner = new TaskRunner();
  return runner;
}

}  // namespace

struct SendRequest {
  Message msg;
  std::shared_ptr<MessageQueue::Core> sender;
  bool done = false;  // guarded by sender->mu
  bool ran = false;   // written before done is set
};

// Everything that another thread may touch. The queue, the registry of
// queues and waiting senders share it, so it outlives a queue that is
// destroyed while others still look at it.
struct MessageQueue::Core {
  Core() {}
  ~Core() {
    if (wake_fd >= 0) close(wake_fd);
  }

  std::mutex mu;
  std::condition_variable cv;  // sends done or arrived, dispatch finished
  std::deque<Message> msgq;
  std::multiset<DelayedMessage> delayed;
  uint64_t delayed_seq = 0;
  std::deque<std::shared_ptr<SendRequest>> sends;
  // Handlers inside OnMessage on the serving thread (nested runs stack up).
  std::vector<MessageHandler*> dispatching;
  // Handlers whose destruction is waiting for their running message; the
  // dispatcher drops their messages instead of running them.
  std::vector<MessageHandler*> dying;
  std::thread::id owner;
  bool quitting = false;
  bool serving = false;
  int wake_fd = -1;

  void Wake() {
    if (wake_fd >= 0) {
      uint64_t one = 1;
      ssize_t n = write(wake_fd, &one, sizeof(one));
      (void)n;  // a full counter still wakes the reader
    }
  }

  // Whether something can run now; otherwise *timeout_ms is how long the
  // context may sleep (-1: until woken). Caller holds mu.
  bool ReadyLocked(int* timeout_ms) {
    *timeout_ms = -1;
    if (!sends.empty()) return true;
    if (quitting) return false;
    if (!msgq.empty()) return true;
    if (delayed.empty()) return false;
    int64_t wait = delayed.begin()->due - TimeMillis();
    if (wait <= 0) return true;
    *timeout_ms = static_cast<int>(std::min<int64_t>(wait, 24 * 3600 * 1000));
    return false;
  }

  // Moves due delayed messages behind the immediate ones. Caller holds mu.
  void PromoteDueLocked() {
    int64_t now = TimeMillis();
    while (!delayed.empty() && delayed.begin()->due <= now) {
      msgq.push_back(delayed.begin()->msg);
      delayed.erase(delayed.begin());
    }
  }
};

namespace {

// All live queues, so that a dying handler can be removed from each.
class QueueRegistry {
 public:
  static QueueRegistry* Instance() {
    static QueueRegistry* registry = new QueueRegistry();
    return registry;
  }
  void Add(const std::shared_ptr<MessageQueue::Core>& core) {
    std::lock_guard<std::mutex> lock(mu_);
    cores_.push_back(core);
  }
  void Remove(const MessageQueue::Core* core) {
    std::lock_guard<std::mutex> lock(mu_);
    cores_.erase(std::remove_if(cores_.begin(), cores_.end(),
                                [core](const std::shared_ptr<MessageQueue::Core>& c) {
                                  return c.get() == core;
                                }),
                 cores_.end());
  }
  std::vector<std::shared_ptr<MessageQueue::Core>> Snapshot() {
    std::lock_guard<std::mutex> lock(mu_);
    return cores_;
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<MessageQueue::Core>> cores_;
};

void FinishSend(const std::shared_ptr<SendRequest>& req, bool ran) {
  if (!ran) delete req->msg.pdata;
  std::lock_guard<std::mutex> lock(req->sender->mu);
  req->ran = ran;
  req->done = true;
  req->sender->cv.notify_all();
}

// Removes what matches from |core|; with |wait_running| (a dying handler)
// also waits until no other thread runs the handler and cancels its sends.
void ClearCore(MessageQueue::Core* core, MessageHandler* phandler, uint32_t id,
               MessageList* removed, bool wait_running) {
  std::vector<Message> dropped;
  std::vector<std::shared_ptr<SendRequest>> cancelled;
  {
    std::unique_lock<std::mutex> lock(core->mu);
    if (wait_running && core->owner != std::this_thread::get_id()) {
      core->dying.push_back(phandler);
      core->cv.wait(lock, [&] {
        return std::find(core->dispatching.begin(), core->dispatching.end(), phandler) ==
               core->dispatching.end();
      });
      core->dying.erase(std::find(core->dying.begin(), core->dying.end(), phandler));
    }
    for (auto it = core->msgq.begin(); it != core->msgq.end();) {
      if (Matches(*it, phandler, id)) {
        dropped.push_back(*it);
        it = core->msgq.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = core->delayed.begin(); it != core->delayed.end();) {
      if (Matches(it->msg, phandler, id)) {
        dropped.push_back(it->msg);
        it = core->delayed.erase(it);
      } else {
        ++it;
      }
    }
    if (wait_running) {
      for (auto it = core->sends.begin(); it != core->sends.end();) {
        if ((*it)->msg.phandler == phandler) {
          cancelled.push_back(*it);
          it = core->sends.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
  for (Message& msg : dropped) {
    if (removed) {
      removed->push_back(msg);
    } else {
      delete msg.pdata;
    }
  }
  for (auto& req : cancelled) FinishSend(req, false);
}

// The first send waiting for |core| that |from| made (any when |from| is
// null), taken off the list; null when there is none. |core|'s lock held.
std::shared_ptr<SendRequest> TakeSendLocked(MessageQueue::Core* core,
                                            const MessageQueue::Core* from) {
  for (auto it = core->sends.begin(); it != core->sends.end(); ++it) {
    if (!from || (*it)->sender.get() == from) {
      std::shared_ptr<SendRequest> req = *it;
      core->sends.erase(it);
      return req;
    }
  }
  return nullptr;
}

// Runs the sends waiting for |core| (only those that |from| made, when it is
// given); on its serving thread.
bool ReceiveSendsOn(const std::shared_ptr<MessageQueue::Core>& core,
                    const MessageQueue::Core* from = nullptr) {
  bool any = false;
  std::unique_lock<std::mutex> lock(core->mu);
  while (std::shared_ptr<SendRequest> req = TakeSendLocked(core.get(), from)) {
    if (std::find(core->dying.begin(), core->dying.end(), req->msg.phandler) !=
        core->dying.end()) {
      lock.unlock();
      FinishSend(req, false);
      lock.lock();
      continue;
    }
    core->dispatching.push_back(req->msg.phandler);
    lock.unlock();
    Message msg = req->msg;
    msg.phandler->OnMessage(&msg);
    lock.lock();
    core->dispatching.pop_back();
    core->cv.notify_all();
    lock.unlock();
    FinishSend(req, true);
    any = true;
    lock.lock();
  }
  return any;
}

// Runs what is ready on |core|; on its serving thread. Touches only the core,
// which the caller holds, so a handler may even destroy the queue.
void DispatchReadyOn(std::shared_ptr<MessageQueue::Core> core) {
  ReceiveSendsOn(core);
  std::unique_lock<std::mutex> lock(core->mu);
  core->PromoteDueLocked();
  // Only what is ready now: messages posted meanwhile wait for the next
  // round, so that the context's other sources get their turn.
  size_t budget = core->msgq.size();
  while (budget-- > 0 && !core->quitting && !core->msgq.empty()) {
    Message msg = core->msgq.front();
    core->msgq.pop_front();
    if (std::find(core->dying.begin(), core->dying.end(), msg.phandler) != core->dying.end()) {
      lock.unlock();
      delete msg.pdata;
      lock.lock();
      continue;
    }
    core->dispatching.push_back(msg.phandler);
    lock.unlock();
    msg.phandler->OnMessage(&msg);
    lock.lock();
    core->dispatching.pop_back();
    core->cv.notify_all();
    if (!core->sends.empty()) {
      lock.unlock();
      ReceiveSendsOn(core);
      lock.lock();
    }
  }
}

}  // namespace

MessageHandler::~MessageHandler() { ClearPendingMessages(); }

void MessageHandler::ClearPendingMessages() {
  for (auto& core : QueueRegistry::Instance()->Snapshot())
    ClearCore(core.get(), this, MQID_ANY, nullptr, true);
}

// The GLib source through which a main context runs the queue.
struct QueueSource {
  GSource base;
  std::shared_ptr<MessageQueue::Core>* core;
  gpointer wake_tag;

  static gboolean Prepare(GSource* source, gint* timeout) {
    auto* self = reinterpret_cast<QueueSource*>(source);
    std::lock_guard<std::mutex> lock((*self->core)->mu);
    return (*self->core)->ReadyLocked(timeout) ? TRUE : FALSE;
  }
  static gboolean Check(GSource* source) {
    auto* self = reinterpret_cast<QueueSource*>(source);
    if (self->wake_tag && (g_source_query_unix_fd(source, self->wake_tag) & G_IO_IN)) {
      uint64_t count;
      while (read((*self->core)->wake_fd, &count, sizeof(count)) > 0) {
      }
    }
    int timeout;
    std::lock_guard<std::mutex> lock((*self->core)->mu);
    return (*self->core)->ReadyLocked(&timeout) ? TRUE : FALSE;
  }
  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer) {
    DispatchReadyOn(*reinterpret_cast<QueueSource*>(source)->core);
    return G_SOURCE_CONTINUE;
  }
  static void Finalize(GSource* source) {
    delete reinterpret_cast<QueueSource*>(source)->core;
  }
};

static GSourceFuncs g_queue_source_funcs = {QueueSource::Prepare, QueueSource::Check,
                                            QueueSource::Dispatch, QueueSource::Finalize,
                                            nullptr, nullptr};

MessageQueue::MessageQueue() : core_(std::make_shared<Core>()) {
  core_->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (core_->wake_fd < 0) LOG_ERRNO(LS_ERROR) << "eventfd";
  QueueRegistry::Instance()->Add(core_);
}

MessageQueue::~MessageQueue() {
  QueueRegistry::Instance()->Remove(core_.get());
  Detach();
  SetServing(false);
  ClearCore(core_.get(), nullptr, MQID_ANY, nullptr, false);
}

void MessageQueue::Post(MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  // A local reference: once the message is visible the queue may be
  // destroyed by its thread before this function returns.
  std::shared_ptr<Core> core = core_;
  {
    std::lock_guard<std::mutex> lock(core->mu);
    Message msg;
    msg.phandler = phandler;
    msg.message_id = id;
    msg.pdata = pdata;
    core->msgq.push_back(msg);
  }
  core->Wake();
}

void MessageQueue::PostDelayed(int delay_ms, MessageHandler* phandler, uint32_t id,
                               MessageData* pdata) {
  // A local reference: once the message is visible the queue may be
  // destroyed by its thread before this function returns.
  std::shared_ptr<Core> core = core_;
  {
    std::lock_guard<std::mutex> lock(core->mu);
    DelayedMessage d;
    d.due = TimeMillis() + std::max(delay_ms, 0);
    d.seq = core->delayed_seq++;
    d.msg.phandler = phandler;
    d.msg.message_id = id;
    d.msg.pdata = pdata;
    core->delayed.insert(d);
  }
  core->Wake();
}

void MessageQueue::PostTask(std::function<void()> task) {
  Post(GetTaskRunner(), 0, new TypedMessageData<std::function<void()>>(std::move(task)));
}

void MessageQueue::PostDelayedTask(int delay_ms, std::function<void()> task) {
  PostDelayed(delay_ms, GetTaskRunner(), 0,
              new TypedMessageData<std::function<void()>>(std::move(task)));
}

namespace {
std::function<void()> Guarded(const std::shared_ptr<SafetyFlag>& flag,
                               std::function<void()> task) {
  return [flag, task = std::move(task)] {
    if (flag->alive()) task();
  };
}
}  // namespace

void MessageQueue::PostTask(const std::shared_ptr<SafetyFlag>& flag,
                            std::function<void()> task) {
  PostTask(Guarded(flag, std::move(task)));
}

void MessageQueue::PostDelayedTask(int delay_ms, const std::shared_ptr<SafetyFlag>& flag,
                                   std::function<void()> task) {
  PostDelayedTask(delay_ms, Guarded(flag, std::move(task)));
}

void MessageQueue::Clear(MessageHandler* phandler, uint32_t id, MessageList* removed) {
  ClearCore(core_.get(), phandler, id, removed, false);
}

size_t MessageQueue::size() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->msgq.size() + core_->delayed.size();
}

size_t MessageQueue::waiting_sends() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->sends.size();
}

void MessageQueue::Quit() {
  // A local reference: once the message is visible the queue may be
  // destroyed by its thread before this function returns.
  std::shared_ptr<Core> core = core_;
  {
    std::lock_guard<std::mutex> lock(core->mu);
    core->quitting = true;
  }
  core->Wake();
}

bool MessageQueue::IsQuitting() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->quitting;
}

void MessageQueue::Restart() {
  std::lock_guard<std::mutex> lock(core_->mu);
  core_->quitting = false;
}

void MessageQueue::WakeUp() { core_->Wake(); }

void MessageQueue::AttachTo(GMainContext* context) {
  Detach();
  GSource* source = g_source_new(&g_queue_source_funcs, sizeof(QueueSource));
  auto* qs = reinterpret_cast<QueueSource*>(source);
  qs->core = new std::shared_ptr<Core>(core_);
  g_source_set_name(source, "rtc::MessageQueue");
  g_source_set_can_recurse(source, TRUE);  // a handler may pump the queue again
  qs->wake_tag = nullptr;
  if (core_->wake_fd >= 0) qs->wake_tag = g_source_add_unix_fd(source, core_->wake_fd, G_IO_IN);
  g_source_attach(source, context);
  source_ = qs;
  context_ = context;
  g_main_context_ref(context_);
}

void MessageQueue::Detach() {
  if (source_) {
    g_source_destroy(&source_->base);
    g_source_unref(&source_->base);
    source_ = nullptr;
  }
  if (context_) {
    g_main_context_unref(context_);
    context_ = nullptr;
  }
}

void MessageQueue::SetOwner(std::thread::id owner) {
  std::lock_guard<std::mutex> lock(core_->mu);
  core_->owner = owner;
}

void MessageQueue::SetServing(bool serving) {
  std::deque<std::shared_ptr<SendRequest>> cancelled;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->serving = serving;
    if (!serving) cancelled.swap(core_->sends);
  }
  for (auto& req : cancelled) FinishSend(req, false);
}

bool MessageQueue::SendAndWait(const Message& msg, MessageQueue* current) {
  std::shared_ptr<Core> self = current ? current->core_ : std::make_shared<Core>();
  auto req = std::make_shared<SendRequest>();
  req->msg = msg;
  req->sender = self;
  std::shared_ptr<Core> target = core_;
  {
    std::lock_guard<std::mutex> lock(target->mu);
    if (!target->serving) {
      delete msg.pdata;
      return false;
    }
    target->sends.push_back(req);
    target->cv.notify_all();  // the target may itself be waiting in a send
  }
  target->Wake();

  // Meanwhile only the target's own sends run here: it may need this thread
  // to finish what it was asked. Other threads' sends wait until this thread
  // is back in its loop, so that none runs inside a handler that is half way
  // through (a room closed from the GUI thread while the signalling thread
  // waited for the media worker deleted the call client under that handler).
  std::unique_lock<std::mutex> lock(self->mu);
  while (!req->done) {
    if (current && std::any_of(self->sends.begin(), self->sends.end(),
                               [&](const std::shared_ptr<SendRequest>& waiting) {
                                 return waiting->sender == target;
                               })) {
      lock.unlock();
      ReceiveSendsOn(self, target.get());
      lock.lock();
      continue;
    }
    self->cv.wait(lock);
  }
  return req->ran;
}

bool MessageQueue::ReceiveSends() { return ReceiveSendsOn(core_); }

void MessageQueue::WaitRunningSends(const std::function<bool()>& done) {
  std::shared_ptr<Core> core = core_;
  std::unique_lock<std::mutex> lock(core->mu);
  while (!done()) {
    if (!core->sends.empty()) {
      lock.unlock();
      ReceiveSendsOn(core);
      lock.lock();
      continue;
    }
    core->cv.wait(lock);
  }
}

void MessageQueue::NotifyWaiter(const std::shared_ptr<Core>& core) {
  std::lock_guard<std::mutex> lock(core->mu);
  core->cv.notify_all();
}

}  // namespace rtc
