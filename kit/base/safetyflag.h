// A flag that an object clears when it dies, so that work queued for it on
// another thread can tell whether it may still touch the object.
//
//   class Session {
//    public:
//     ~Session() { flag_->SetNotAlive(); }
//     void Later() { worker->PostTask(flag_, [this] { Finish(); }); }
//    private:
//     std::shared_ptr<rtc::SafetyFlag> flag_ = rtc::SafetyFlag::Create();
//   };
//
// The check is only sound when the object dies on the thread that runs the
// task (the usual case: an object owned by its rtc thread). For an object
// destroyed elsewhere, post to a MessageHandler instead: its destructor waits
// for a running message (messagehandler.h).
#ifndef KIT_BASE_SAFETYFLAG_H_
#define KIT_BASE_SAFETYFLAG_H_

#include <atomic>
#include <memory>

namespace rtc {

class SafetyFlag {
 public:
  static std::shared_ptr<SafetyFlag> Create() { return std::make_shared<SafetyFlag>(); }
  bool alive() const { return alive_.load(std::memory_order_acquire); }
  void SetNotAlive() { alive_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> alive_{true};
};

}  // namespace rtc

#endif  // KIT_BASE_SAFETYFLAG_H_
