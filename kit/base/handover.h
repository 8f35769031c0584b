// Hand-overs of data between threads that ThreadSanitizer cannot see.
//
// A library built without ThreadSanitizer (GStreamer, GLib) orders what one
// thread hands to another with locks and atomics of its own: the user data of
// a pad probe, for one, is added under the pad's lock and read by the
// streaming thread under the same lock. Where the kit hands data over through
// such a library, the sending thread calls AnnounceHandOver(data) once the
// data is ready and the receiving thread AcceptHandOver(data) before its
// first use. That orders the preparation before the use and nothing else: a
// later write by the sender is still a race. Outside ThreadSanitizer builds
// both do nothing.
#ifndef KIT_BASE_HANDOVER_H_
#define KIT_BASE_HANDOVER_H_

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace rtc {

inline void AnnounceHandOver(const void* data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(data));
#else
  (void)data;
#endif
}

inline void AcceptHandOver(const void* data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(data));
#else
  (void)data;
#endif
}

}  // namespace rtc

#endif  // KIT_BASE_HANDOVER_H_
