#ifndef RFB_COMMON_LOCALMUTEX_H
#define RFB_COMMON_LOCALMUTEX_H

#include "rfb/common/Lockable.h"

#include <mutex>

// A re-entrant mutex: the thread that holds it may lock it again and must unlock it as many
// times.
class LocalMutex : public Lockable
{
public:
  LocalMutex() {}
  virtual ~LocalMutex() {}

  void lock() override { m_mutex.lock(); }
  void unlock() override { m_mutex.unlock(); }

private:
  LocalMutex(const LocalMutex &) = delete;
  LocalMutex &operator=(const LocalMutex &) = delete;

  std::recursive_mutex m_mutex;
};

#endif
