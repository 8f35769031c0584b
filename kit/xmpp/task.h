#ifndef KIT_XMPP_TASK_H_
#define KIT_XMPP_TASK_H_

#include <stdint.h>

#include <set>

namespace rtc {

class Task;
class TaskRunner;

// Something tasks hang under: the runner at the root, or another task. When
// a parent ends, its children are aborted.
class TaskParent {
 public:
  explicit TaskParent(TaskRunner* runner);  // the root
  TaskParent(Task* derived, TaskParent* parent);
  virtual ~TaskParent() {}

  TaskParent* GetParent() { return parent_; }
  TaskRunner* GetRunner() { return runner_; }

 protected:
  void AbortAllChildren();

 private:
  friend class Task;
  void AddChild(Task* child) { children_.insert(child); }
  void RemoveChild(Task* child) { children_.erase(child); }

  TaskParent* parent_;
  TaskRunner* runner_;
  std::set<Task*> children_;
};

// A unit of work run in steps by its TaskRunner on the runner's thread.
// Tasks are created with new under a parent and belong to the runner, which
// deletes them after they end; nobody else deletes a task.
//
// A step calls ProcessStart once, then ProcessResponse (or Process for the
// task's own states) while the task is not blocked. A step returns the next
// state; STATE_BLOCKED waits for Wake().
class Task : public TaskParent {
 public:
  enum {
    STATE_BLOCKED = -1,
    STATE_INIT = 0,
    STATE_START = 1,
    STATE_DONE = 2,
    STATE_ERROR = 3,
    STATE_RESPONSE = 4,
    STATE_NEXT = 5,  // the first state of a task's own
  };

  explicit Task(TaskParent* parent);
  ~Task() override;

  // Schedules the first step.
  void Start();
  // Unblocks the task and asks the runner to run.
  void Wake();
  // Ends the task and its children without running further steps.
  void Abort();

  bool IsDone() const { return done_; }
  bool HasError() const { return error_; }
  bool IsBlocked() const { return blocked_; }
  bool IsStarted() const { return state_ != STATE_INIT; }
  int32_t unique_id() const { return unique_id_; }

 protected:
  virtual int Process(int state);
  virtual int ProcessStart() = 0;
  virtual int ProcessResponse() { return STATE_DONE; }
  // Called once when the task ends (done, error or abort), before its
  // children are aborted.
  virtual void Stop() {}
  int GetState() const { return state_; }

 private:
  friend class TaskRunner;
  void Step();
  void Finish(bool error);

  int state_ = STATE_INIT;
  bool blocked_ = false;
  bool done_ = false;
  bool error_ = false;
  bool stopped_ = false;
  int32_t unique_id_;
};

}  // namespace rtc

#endif  // KIT_XMPP_TASK_H_
