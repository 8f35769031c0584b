#ifndef RFB_DESKTOP_STANDININPUTBLOCKER_H
#define RFB_DESKTOP_STANDININPUTBLOCKER_H

#include <atomic>

#include "InputBlocker.h"

// Blocks nothing and always allows remote input; keeps only the last input time it is told.
// Stands in until the X input blocker takes its place.
class StandInInputBlocker : public InputBlocker
{
public:
  void setKeyboardBlocking(bool) override {}
  void setMouseBlocking(bool) override {}
  void setSoftKeyboardBlocking(bool, uint32_t) override {}
  void setSoftMouseBlocking(bool, uint32_t) override {}
  bool remoteInputAllowed() override { return true; }
  uint64_t getLastInputTime() override { return m_lastInput.load(); }
  void correctLastTime(uint64_t timeMs) override { m_lastInput.store(timeMs); }

private:
  std::atomic<uint64_t> m_lastInput{0};
};

#endif
