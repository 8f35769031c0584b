#ifndef RFB_COMMON_WINDOWSEVENT_H
#define RFB_COMMON_WINDOWSEVENT_H

#include <condition_variable>
#include <mutex>

// An auto-reset event: notify() lets exactly one present or future wait return, and the wait
// that returns resets the event. Created non-signalled.
class WindowsEvent
{
public:
  static const unsigned int INFINITE_WAIT = 0xFFFFFFFF;

  // The name is accepted for compatibility; events are never shared between processes.
  explicit WindowsEvent(const wchar_t *name = nullptr);
  virtual ~WindowsEvent();

  void notify();
  // Waits up to the given time (INFINITE_WAIT waits without limit); true when the event was
  // signalled, false on time-out.
  bool waitForEvent(unsigned int milliseconds = INFINITE_WAIT);

private:
  WindowsEvent(const WindowsEvent &) = delete;
  WindowsEvent &operator=(const WindowsEvent &) = delete;

  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_signalled;
};

#endif
