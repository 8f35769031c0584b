// The message queue of an rtc thread.
//
// Thread rules:
// - Post, PostDelayed, PostTask, Clear, size, Quit and WakeUp may be called
//   from any thread.
// - Messages run on the thread that serves the queue (see thread.h), one at a
//   time, in order: immediate messages in the order they were posted; a
//   delayed message joins the back of the immediate ones once rtc::TimeMillis()
//   has reached its due time (delayed messages with the same due time keep
//   their posting order). Synchronous sends (Thread::Send) run before posted
//   messages.
// - The serving thread sleeps in its GLib main context until the next due
//   time, measured with rtc::TimeMillis(). A test that moves a fake clock
//   calls WakeUp() (or pumps the current thread) so that the queue looks at
//   the clock again.
#ifndef KIT_BASE_MESSAGEQUEUE_H_
#define KIT_BASE_MESSAGEQUEUE_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "kit/base/messagehandler.h"
#include "kit/base/safetyflag.h"

typedef struct _GMainContext GMainContext;

namespace rtc {

typedef std::list<Message> MessageList;

class MessageQueue {
 public:
  static const int kForever = -1;

  virtual ~MessageQueue();

  // Queues a message for |phandler|; the queue owns |pdata| until the
  // handler receives it.
  void Post(MessageHandler* phandler, uint32_t id = 0, MessageData* pdata = nullptr);
  // The same, to run once |delay_ms| milliseconds of rtc::TimeMillis() have
  // passed (a negative delay counts as 0).
  void PostDelayed(int delay_ms, MessageHandler* phandler, uint32_t id = 0,
                   MessageData* pdata = nullptr);
  // Runs |task| on the serving thread. A task must not capture a bare
  // pointer to an object that may die first: capture a SafetyFlag (see
  // safetyflag.h) and check it, or post to a MessageHandler instead.
  void PostTask(std::function<void()> task);
  void PostDelayedTask(int delay_ms, std::function<void()> task);
  // The same, run only while |flag| is alive.
  void PostTask(const std::shared_ptr<SafetyFlag>& flag, std::function<void()> task);
  void PostDelayedTask(int delay_ms, const std::shared_ptr<SafetyFlag>& flag,
                       std::function<void()> task);

  // Removes queued messages that match |phandler| (null: any handler) and
  // |id| (MQID_ANY: any id). Removed messages go to |removed| when it is
  // given (the caller then owns their data); otherwise their data is
  // deleted. A message that is already running is not affected.
  void Clear(MessageHandler* phandler, uint32_t id = MQID_ANY,
             MessageList* removed = nullptr);

  // Queued posted and delayed messages.
  size_t size() const;
  bool empty() const { return size() == 0; }
  // Synchronous sends from other threads that wait to run here.
  size_t waiting_sends() const;

  // Stops the serving loop after the message that is running; queued
  // messages stay queued (they run after Restart, or are deleted with the
  // queue).
  void Quit();
  bool IsQuitting() const;
  void Restart();

  // Makes the serving thread look at its queue and the clock again.
  void WakeUp();

  // The GLib main context that serves this queue: the thread's own context
  // for a started thread, the context that was the thread default for a
  // wrapped thread; null while the queue is not served.
  GMainContext* context() const { return context_; }

  struct Core;  // shared with the queue's GLib source and the handler registry

 protected:
  MessageQueue();

  // Attaches the queue's GLib source to |context| so that the context runs
  // the messages; Detach removes it again. The serving thread names itself
  // with SetOwner (a default id when it stops serving).
  void AttachTo(GMainContext* context);
  void Detach();
  void SetOwner(std::thread::id owner);

  // On the serving thread: runs the synchronous sends that wait for this
  // queue. Returns whether any ran.
  bool ReceiveSends();

  // Whether the queue is served (Send accepts messages only then). Set by
  // the thread that serves it; clearing it cancels waiting sends unrun.
  void SetServing(bool serving);
  // Hands |msg| to the serving thread and waits until it has run there.
  // While waiting, the calling thread runs the sends that the serving thread
  // addresses to |current| (its own queue, or null when it is no rtc thread),
  // so two threads that send to each other do not deadlock; other threads'
  // sends wait until it is back in its loop. Returns false (and deletes the data) when
  // the queue is not served or stops serving before running the message.
  bool SendAndWait(const Message& msg, MessageQueue* current);

  // On the serving thread: waits until |done| holds, running sends addressed
  // to this queue meanwhile. |done| is checked again whenever
  // NotifyWaiter(core_) is called.
  void WaitRunningSends(const std::function<bool()>& done);
  static void NotifyWaiter(const std::shared_ptr<Core>& core);

  std::shared_ptr<Core> core_;

 private:
  GMainContext* context_ = nullptr;
  struct QueueSource* source_ = nullptr;

  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;
};

}  // namespace rtc

#endif  // KIT_BASE_MESSAGEQUEUE_H_
