/*
 * Provides one mutex, built on the first call, so objects constructed during static initialisation
 * can already lock it.
 */
#include "rfb/common/Singleton.h"

LocalMutex *SingletonLock::get()
{
  static LocalMutex lock;
  return &lock;
}
