#include "kit/xmpp/taskrunner.h"

#include <stddef.h>

namespace rtc {

TaskRunner::TaskRunner() : TaskParent(this) {}

TaskRunner::~TaskRunner() { DeleteAllTasks(); }

void TaskRunner::StartTask(Task* task) { tasks_.push_back(task); }

void TaskRunner::RunTasks() {
  if (running_)
    return;
  running_ = true;
  bool progress = true;
  while (progress) {
    progress = false;
    // By index: steps may create tasks.
    for (size_t i = 0; i < tasks_.size(); ++i) {
      Task* task = tasks_[i];
      if (task->done_ || task->blocked_ || task->state_ == Task::STATE_INIT)
        continue;
      task->Step();
      progress = true;
    }
  }
  running_ = false;
  DeleteDoneTasks();
}

void TaskRunner::DeleteDoneTasks() {
  std::vector<Task*> keep;
  std::vector<Task*> done;
  for (Task* task : tasks_)
    (task->done_ ? done : keep).push_back(task);
  tasks_.swap(keep);
  // Newest first: a child is always newer than its parent.
  for (auto it = done.rbegin(); it != done.rend(); ++it)
    delete *it;
}

void TaskRunner::DeleteAllTasks() {
  deleting_ = true;
  AbortAllChildren();
  running_ = true;  // no steps from here on
  std::vector<Task*> all;
  all.swap(tasks_);
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    delete *it;
}

}  // namespace rtc
