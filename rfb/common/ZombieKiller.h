#ifndef RFB_COMMON_ZOMBIEKILLER_H
#define RFB_COMMON_ZOMBIEKILLER_H

#include "rfb/common/Singleton.h"
#include "rfb/common/ThreadCollector.h"

// The process-wide collector of finished per-peer threads of the RFB server. The first one
// alive is the instance; a later one works for its creator only and never clears the live
// instance when it goes.
class ZombieKiller : public ThreadCollector, public Singleton<ZombieKiller>
{
public:
  ZombieKiller() : ThreadCollector(DeferStart()) { resume(); }
  virtual ~ZombieKiller();

  void addZombie(Thread *thread) { addThread(thread); }
  void deleteDeadZombies() { deleteDeadThreads(); }
  void killAllZombies() { destroyAllThreads(); }
};

#endif
