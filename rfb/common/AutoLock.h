#ifndef RFB_COMMON_AUTOLOCK_H
#define RFB_COMMON_AUTOLOCK_H

#include "rfb/common/Lockable.h"

// Holds a Lockable locked for its own lifetime. It owns nothing.
class AutoLock
{
public:
  explicit AutoLock(Lockable *lockable) : m_lockable(lockable) { m_lockable->lock(); }
  ~AutoLock() { m_lockable->unlock(); }

private:
  AutoLock(const AutoLock &) = delete;
  AutoLock &operator=(const AutoLock &) = delete;

  Lockable *m_lockable;
};

#endif
