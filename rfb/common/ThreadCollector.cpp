/*
 * Deletes ended threads from its own polling loop under m_lock; shutdown() stops that loop, then
 * destroys the threads still listed, and the destructor calls it while the members the loop uses
 * still exist.
 */
#include "rfb/common/ThreadCollector.h"

#include "rfb/common/AutoLock.h"

ThreadCollector::ThreadCollector()
{
  resume();
}

ThreadCollector::~ThreadCollector()
{
  shutdown();
}

void ThreadCollector::shutdown()
{
  if (isActive()) {
    terminate();
    wait();
  }
  destroyAllThreads();
}

void ThreadCollector::addThread(Thread *thread)
{
  AutoLock guard(&m_lock);
  m_threads.push_back(thread);
}

void ThreadCollector::deleteDeadThreads()
{
  AutoLock guard(&m_lock);
  for (auto it = m_threads.begin(); it != m_threads.end();) {
    if ((*it)->isActive()) {
      ++it;
    } else {
      delete *it;
      it = m_threads.erase(it);
    }
  }
}

void ThreadCollector::destroyAllThreads()
{
  AutoLock guard(&m_lock);
  for (Thread *thread : m_threads) {
    thread->terminate();
  }
  for (Thread *thread : m_threads) {
    thread->wait();
  }
  // Each thread waited for has cleared its active flag by now, so this pass deletes it; the call
  // relies on a lock that its holder may take again.
  deleteDeadThreads();
}

void ThreadCollector::execute()
{
  while (!stopRequested()) {
    deleteDeadThreads();
    m_wakeEvent.waitForEvent(50);
  }
}

void ThreadCollector::wakeForStop()
{
  m_wakeEvent.notify();
}
