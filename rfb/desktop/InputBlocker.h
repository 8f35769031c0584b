#ifndef RFB_DESKTOP_INPUTBLOCKER_H
#define RFB_DESKTOP_INPUTBLOCKER_H

#include <cstdint>

// Blocks the local keyboard and pointer while peers control the desktop (hard blocking), or
// lets local input pause the peers' input for a time-out (soft blocking), and keeps the time of
// the last local input.
class InputBlocker
{
public:
  virtual ~InputBlocker() {}

  virtual void setKeyboardBlocking(bool block) = 0;
  virtual void setMouseBlocking(bool block) = 0;
  virtual void setSoftKeyboardBlocking(bool block, uint32_t timeoutMs) = 0;
  virtual void setSoftMouseBlocking(bool block, uint32_t timeoutMs) = 0;
  // False while the soft time-out after a local input runs.
  virtual bool remoteInputAllowed() = 0;
  // Monotonic milliseconds of the last local input.
  virtual uint64_t getLastInputTime() = 0;
  virtual void correctLastTime(uint64_t timeMs) = 0;
};

#endif
