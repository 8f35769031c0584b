// Checks that an object is used on the thread that owns it.
//
//   class Session {
//     void Send() { RTC_DCHECK_RUN_ON(&thread_checker_); ... }
//     rtc::ThreadChecker thread_checker_;
//   };
//
// RTC_DCHECK_RUN_ON also takes an rtc::Thread*: RTC_DCHECK_RUN_ON(signaling_).
// The check runs in builds without NDEBUG and aborts with a message.
#ifndef KIT_BASE_THREADCHECKER_H_
#define KIT_BASE_THREADCHECKER_H_

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace rtc {

class ThreadChecker {
 public:
  // Owned by the constructing thread.
  ThreadChecker() : owner_(std::this_thread::get_id()) {}

  bool IsCurrent() const {
    std::lock_guard<std::mutex> lock(mu_);
    if (detached_) {
      owner_ = std::this_thread::get_id();
      detached_ = false;
    }
    return owner_ == std::this_thread::get_id();
  }
  // The next thread that calls IsCurrent becomes the owner (for an object
  // made on one thread and handed to another before first use).
  void Detach() {
    std::lock_guard<std::mutex> lock(mu_);
    detached_ = true;
  }

 private:
  mutable std::mutex mu_;
  mutable std::thread::id owner_;
  mutable bool detached_ = false;
};

inline void CheckRunOn(bool current, const char* what, const char* file, int line) {
  if (!current) {
    fprintf(stderr, "%s:%d: %s used off its thread\n", file, line, what);
    abort();
  }
}

}  // namespace rtc

#ifdef NDEBUG
#define RTC_DCHECK_RUN_ON(x) ((void)0)
#else
#define RTC_DCHECK_RUN_ON(x) rtc::CheckRunOn((x)->IsCurrent(), #x, __FILE__, __LINE__)
#endif

#endif  // KIT_BASE_THREADCHECKER_H_
