#ifndef RFB_COMMON_SINGLETON_H
#define RFB_COMMON_SINGLETON_H

#include "rfb/common/AutoLock.h"
#include "rfb/common/LocalMutex.h"

// The process-wide lock of every Singleton.
class SingletonLock
{
public:
  static LocalMutex *get();

private:
  SingletonLock() = delete;
};

// One process-wide instance of T: the first T constructed while none is stored becomes the
// instance; destroying that instance (and only that one) clears it.
template <class T>
class Singleton
{
public:
  Singleton()
  {
    AutoLock guard(SingletonLock::get());
    if (s_instance == nullptr) {
      s_instance = this;
    }
  }

  virtual ~Singleton() { unregisterInstance(); }

  static T *getInstance()
  {
    AutoLock guard(SingletonLock::get());
    return static_cast<T *>(s_instance);
  }

protected:
  // Stops this object from being handed out; called early by destructors that still need
  // their object for a while.
  void unregisterInstance()
  {
    AutoLock guard(SingletonLock::get());
    if (s_instance == this) {
      s_instance = nullptr;
    }
  }

private:
  static inline Singleton<T> *s_instance = nullptr;
};

#endif
