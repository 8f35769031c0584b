#ifndef RFB_COMMON_THREAD_H
#define RFB_COMMON_THREAD_H

#include <memory>
#include <thread>

// A long-lived activity of the remote-desktop code. A derived class supplies execute(), which
// polls stopRequested() (or waits on something that wakeForStop() signals) and returns.
//
// Life: the object is created suspended (no operating-system thread exists yet); the first
// resume() starts it; terminate() asks it to stop; it ends when execute() returns or throws.
// Its owner calls terminate() and wait() before deleting it; a derived class that owns its
// thread does so in its own destructor, before its members go. The destructor then joins the
// operating-system thread, so the object is never freed while its thread is still returning.
// Deleting the object from its own thread is allowed: the thread then touches nothing of it
// after execute() has returned.
class Thread
{
public:
  Thread();
  virtual ~Thread();

  // Starts the thread at its first call; true when it runs. Later calls start nothing: they
  // report whether the thread is still active and was not suspended.
  bool resume();
  // Linux offers no safe way to freeze a thread that may hold a lock, so this asks the body to
  // do no further work: stopRequested() becomes true and wakeForStop() is called, as with
  // terminate(). It is not undone by resume(). True when the thread was active.
  bool suspend();
  // Blocks until the thread has ended; true at once when it never started. False when called
  // from the thread itself, which cannot wait for its own end.
  bool wait();

  bool isActive() const;
  // True once terminate() or suspend() was called.
  bool stopRequested() const;
  // Sets the stop request, then calls wakeForStop(). Never stops the thread by force.
  virtual void terminate();

protected:
  // Wakes a body that sleeps on something of its own; called by terminate() and suspend().
  virtual void wakeForStop() {}
  // The thread body.
  virtual void execute() = 0;
  // Runs on the new thread before execute().
  virtual void prepareRun() {}

private:
  struct State;
  static void run(Thread *self, std::shared_ptr<State> state);

  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;

  std::shared_ptr<State> m_state;
  std::thread m_thread;
};

#endif
