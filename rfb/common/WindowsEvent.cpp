/*
 * Builds an auto-reset event from a mutex, a condition variable and one flag, so several
 * notifications before a wait collapse into one wake-up.
 */
#include "rfb/common/WindowsEvent.h"

#include <chrono>

WindowsEvent::WindowsEvent(const wchar_t *)
  : m_signalled(false)
{
}

WindowsEvent::~WindowsEvent()
{
}

void WindowsEvent::notify()
{
  // Signalled under the lock: a waiter that returns may destroy the event at once.
  std::lock_guard<std::mutex> guard(m_mutex);
  m_signalled = true;
  m_condition.notify_one();
}

bool WindowsEvent::waitForEvent(unsigned int milliseconds)
{
  std::unique_lock<std::mutex> guard(m_mutex);
  if (milliseconds == INFINITE_WAIT) {
    // The predicate absorbs spurious wake-ups and returns at once when the flag is already set.
    m_condition.wait(guard, [this] { return m_signalled; });
  } else if (!m_condition.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                   [this] { return m_signalled; })) {
    return false;
  }
  // Cleared under the lock, so no second waiter sees the same signal.
  m_signalled = false;
  return true;
}
