#include "rfb/common/Thread.h"

#include "rfb/common/Exception.h"

#include <atomic>
#include <condition_variable>
#include <cxxabi.h>
#include <mutex>
#include <system_error>

// What the running thread shares with its object. It lives as long as either of them, so the
// thread can report its end after the object was deleted.
struct Thread::State
{
  std::atomic<bool> active{false};
  std::atomic<bool> terminating{false};
  std::atomic<bool> suspended{false};
  std::mutex mutex;  // guards started, ended and the start of the thread
  std::condition_variable endedCondition;
  bool started = false;
  bool ended = false;
  std::thread::id id;
};

Thread::Thread()
  : m_state(std::make_shared<State>())
{
}

Thread::~Thread()
{
  if (m_thread.joinable()) {
    if (m_thread.get_id() == std::this_thread::get_id()) {
      m_thread.detach();
    } else {
      m_thread.join();
    }
  }
}

bool Thread::resume()
{
  std::lock_guard<std::mutex> guard(m_state->mutex);
  if (m_state->started) {
    return m_state->active && !m_state->suspended;
  }
  m_state->active = true;
  try {
    m_thread = std::thread(&Thread::run, this, m_state);
  } catch (const std::system_error &) {
    m_state->active = false;
    return false;
  }
  m_state->id = m_thread.get_id();
  m_state->started = true;
  return true;
}

bool Thread::suspend()
{
  bool wasActive = m_state->active;
  m_state->suspended = true;
  wakeForStop();
  return wasActive;
}

bool Thread::wait()
{
  std::unique_lock<std::mutex> guard(m_state->mutex);
  if (!m_state->started) {
    return true;
  }
  if (m_state->id == std::this_thread::get_id()) {
    return false;
  }
  m_state->endedCondition.wait(guard, [this] { return m_state->ended; });
  return true;
}

bool Thread::isActive() const
{
  return m_state->active;
}

bool Thread::stopRequested() const
{
  return m_state->terminating || m_state->suspended;
}

void Thread::terminate()
{
  m_state->terminating = true;
  wakeForStop();
}

void Thread::run(Thread *self, std::shared_ptr<State> state)
{
  {
    // Wait until resume() has recorded the thread.
    std::lock_guard<std::mutex> guard(state->mutex);
  }
  try {
    self->prepareRun();
    self->execute();
  } catch (abi::__forced_unwind &) {
    throw;
  } catch (...) {
    // A thread ends quietly on any failure; bodies that must report one catch it themselves.
  }
  // From here on `self` may already be deleted (its owner or a collector saw active false).
  std::lock_guard<std::mutex> guard(state->mutex);
  state->active = false;
  state->ended = true;
  state->endedCondition.notify_all();
}
