#include "rfb/common/ZombieKiller.h"

ZombieKiller::~ZombieKiller()
{
  // Nobody may hand over a thread to a killer that is going.
  unregisterInstance();
  shutdown();
}
