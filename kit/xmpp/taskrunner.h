#ifndef KIT_XMPP_TASKRUNNER_H_
#define KIT_XMPP_TASKRUNNER_H_

#include <vector>

#include "kit/xmpp/task.h"

namespace rtc {

// Owns and steps the tasks under it, on one thread. A derived runner decides
// when RunTasks runs: WakeTasks asks for it soon (the XMPP pump posts a
// message to its thread; tests call RunTasks themselves).
class TaskRunner : public TaskParent {
 public:
  TaskRunner();
  ~TaskRunner() override;

  virtual void WakeTasks() = 0;

  // Steps every runnable task until none can run, then deletes the tasks
  // that have ended. Reentrant calls return at once.
  void RunTasks();

 protected:
  // Aborts and deletes every task. Derived destructors call it first, so
  // that the tasks end while the derived runner still exists.
  void DeleteAllTasks();

 private:
  friend class Task;
  void StartTask(Task* task);
  void DeleteDoneTasks();
  void Poke() {
    if (!deleting_)
      WakeTasks();
  }

  std::vector<Task*> tasks_;
  bool running_ = false;
  bool deleting_ = false;
};

}  // namespace rtc

#endif  // KIT_XMPP_TASKRUNNER_H_
