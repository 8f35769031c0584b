#ifndef RFB_COMMON_THREADCOLLECTOR_H
#define RFB_COMMON_THREADCOLLECTOR_H

#include "rfb/common/LocalMutex.h"
#include "rfb/common/Thread.h"
#include "rfb/common/WindowsEvent.h"

#include <list>

// Takes over threads whose owners are done with them and deletes each once it has ended, so
// that no owner has to join a thread from inside that thread's own call chain. Its own thread
// runs from construction; a pass over the list happens at least every 50 ms.
class ThreadCollector : public Thread
{
public:
  ThreadCollector();
  virtual ~ThreadCollector();

  // The collector owns the thread from now on. The thread must never need the collector's
  // lock to finish.
  void addThread(Thread *thread);
  // Deletes every listed thread that has ended.
  void deleteDeadThreads();
  // Terminates every listed thread, waits for all of them and deletes them.
  void destroyAllThreads();

protected:
  // For derived classes, which start the thread with resume() once they are complete.
  struct DeferStart {};
  explicit ThreadCollector(DeferStart) {}

  void execute() override;
  void wakeForStop() override;
  // Stops the collector's own thread and destroys the listed threads; safe to call twice.
  void shutdown();

private:
  LocalMutex m_lock;
  std::list<Thread *> m_threads;
  WindowsEvent m_wakeEvent;
};

#endif
