/*
 * Sets the calling thread's name.
 */
#include "ThreadName.h"

#include <pthread.h>

#include <cstring>
#include <string>

void ThreadName::set(const char *name)
{
  std::string text(name);
  // Linux rejects names over 15 bytes instead of shortening them.
  if (text.size() > 15) {
    text.resize(15);
  }
  pthread_setname_np(pthread_self(), text.c_str());
}
