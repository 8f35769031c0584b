#include "UpdateDetector.h"

#include <sys/syscall.h>
#include <unistd.h>

UpdateDetector::UpdateDetector(UpdateKeeper *updateKeeper, UpdateListener *updateListener)
  : m_updateKeeper(updateKeeper),
    m_updateListener(updateListener)
{
}

UpdateDetector::~UpdateDetector()
{
}

int UpdateDetector::currentThreadId()
{
  return static_cast<int>(::syscall(SYS_gettid));
}
