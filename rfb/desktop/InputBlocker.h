#ifndef RFB_DESKTOP_INPUTBLOCKER_H
#define RFB_DESKTOP_INPUTBLOCKER_H

#include <cstdint>

// Watches the sharing member's own keyboard and pointer. Times are milliseconds of the
// blocker's monotonic clock.
class InputBlocker
{
public:
  virtual ~InputBlocker() {}

  // Blocking of local input; kept for the desktop's configuration, which switches it off.
  virtual void setKeyboardBlocking(bool block) = 0;
  virtual void setMouseBlocking(bool block) = 0;
  // While on, remote input waits the given time after the last local input.
  virtual void setSoftKeyboardBlocking(bool block, unsigned int timeInterval) = 0;
  virtual void setSoftMouseBlocking(bool block, unsigned int timeInterval) = 0;

  // The time of the last local input (0 before any).
  virtual uint64_t getLastInputTime() = 0;
  // Moves the time of the last local input forward to the given time; earlier times are
  // ignored.
  virtual void correctLastTime(uint64_t newTime) = 0;
  virtual bool remoteInputAllowed() = 0;
};

#endif
