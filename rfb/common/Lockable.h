#ifndef RFB_COMMON_LOCKABLE_H
#define RFB_COMMON_LOCKABLE_H

// Something that can be locked and unlocked; taken through AutoLock.
class Lockable
{
public:
  virtual ~Lockable() {}
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

#endif
