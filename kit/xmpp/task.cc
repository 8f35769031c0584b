/*
 * Drives each task as a small state machine: the runner calls Step, Step calls Process for the
 * current state, and the returned value becomes the next state, blocks the task or ends it. Ending
 * by result or by Abort goes through Finish, which also aborts the children.
 */
#include "kit/xmpp/task.h"

#include <vector>

#include "kit/xmpp/taskrunner.h"

namespace rtc {
namespace {
int32_t g_next_task_id = 0;
}  // namespace

TaskParent::TaskParent(TaskRunner* runner) : parent_(nullptr), runner_(runner) {}

TaskParent::TaskParent(Task* derived, TaskParent* parent)
    : parent_(parent), runner_(parent->GetRunner()) {
  parent->AddChild(derived);
}

void TaskParent::AbortAllChildren() {
  // Works on a copy, so the loop stays valid if the child set changes during an abort.
  std::vector<Task*> children(children_.begin(), children_.end());
  for (Task* child : children)
    child->Abort();
}

Task::Task(TaskParent* parent)
    : TaskParent(this, parent), unique_id_(++g_next_task_id) {
  GetRunner()->StartTask(this);
}

Task::~Task() {
  if (GetParent())
    GetParent()->RemoveChild(this);
}

void Task::Start() {
  if (state_ != STATE_INIT)
    return;
  state_ = STATE_START;
  GetRunner()->Poke();
}

void Task::Wake() {
  if (done_)
    return;
  if (blocked_) {
    blocked_ = false;
  }
  GetRunner()->Poke();
}

void Task::Abort() {
  if (done_)
    return;
  Finish(true);
}

void Task::Step() {
  if (done_ || blocked_ || state_ == STATE_INIT)
    return;
  int next = Process(state_);
  if (done_)
    return;  // aborted from inside its own step
  // The state is left as it was, so a woken task repeats the step that blocked.
  if (next == STATE_BLOCKED) {
    blocked_ = true;
    return;
  }
  if (next == STATE_DONE || next == STATE_ERROR) {
    state_ = next;
    Finish(next == STATE_ERROR);
    return;
  }
  state_ = next;
}

int Task::Process(int state) {
  switch (state) {
    case STATE_START:
      return ProcessStart();
    case STATE_RESPONSE:
      return ProcessResponse();
    default:
      return STATE_ERROR;
  }
}

void Task::Finish(bool error) {
  // Set first, so that an Abort or Wake called from Stop returns at once instead of ending the
  // task twice.
  done_ = true;
  error_ = error;
  blocked_ = false;
  if (!stopped_) {
    stopped_ = true;
    Stop();
  }
  AbortAllChildren();
  GetRunner()->Poke();
}

}  // namespace rtc
