// Which rtc::Thread stands for the calling OS thread.
#ifndef KIT_BASE_THREADMANAGER_H_
#define KIT_BASE_THREADMANAGER_H_

namespace rtc {

class Thread;

class ThreadManager {
 public:
  static ThreadManager* Instance();

  // The rtc thread of the calling OS thread, or null. Any thread.
  Thread* CurrentThread();
  void SetCurrentThread(Thread* thread);

  // Makes the calling thread an rtc thread served by the GLib context its
  // own loop runs (the GUI thread: Qt's event loop; see Thread::WrapCurrent)
  // and returns it. When the calling thread already is an rtc thread,
  // returns that one unchanged.
  Thread* WrapCurrentThread();
  // Undoes WrapCurrentThread and deletes the wrapper it made; does nothing
  // for a thread that WrapCurrentThread did not wrap.
  void UnwrapCurrentThread();

 private:
  ThreadManager() {}
};

}  // namespace rtc

#endif  // KIT_BASE_THREADMANAGER_H_
