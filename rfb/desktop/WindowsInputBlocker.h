#ifndef RFB_DESKTOP_WINDOWSINPUTBLOCKER_H
#define RFB_DESKTOP_WINDOWSINPUTBLOCKER_H

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/ElapsedTimer.h"
#include "rfb/common/GuiThread.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/StringStorage.h"
#include "rfb/common/WindowsEvent.h"
#include "rfb/desktop/InputBlocker.h"

// Tells the member's own input from the viewers' on the X server. A thread of its own, with
// its own connection, receives the XInput2 raw events of every device: an event whose source
// is not an XTest device (one with the "XTEST Device" property) is local input, keys as well
// as the pointer. Local input sets the time of the last local input and both local-activity
// gates (LocalActivityGate). The thread holds the local gate until more than gateTimeMs have
// passed since the last local input (setting it again should a detector clear it earlier),
// then clears it; it clears the short gate after shortGateTimeMs unless a capture thread has
// set it since. The viewers' input, which comes through XTest like that of any other XTest
// client, never sets them. Local input is
// never swallowed: blocking switched on is recorded and has no effect.
//
// One instance per process; a second one throws Exception.
class WindowsInputBlocker : public InputBlocker, public GuiThread
{
public:
  static const uint64_t LOCAL_GATE_MS = 2000;
  static const uint64_t SHORT_GATE_MS = 300;

  // Starts the thread and waits until it receives the raw events. Throws Exception when the
  // X server cannot be used (no XInput 2) or another instance exists. An empty display name
  // means $DISPLAY.
  explicit WindowsInputBlocker(LogWriter *log, const std::string &displayName = std::string(),
                               ElapsedTimer::Clock clock = &ElapsedTimer::monotonicMilliseconds,
                               uint64_t gateTimeMs = LOCAL_GATE_MS,
                               uint64_t shortGateTimeMs = SHORT_GATE_MS);
  ~WindowsInputBlocker() override;

  void setKeyboardBlocking(bool block) override;
  void setMouseBlocking(bool block) override;
  void setSoftKeyboardBlocking(bool block, unsigned int timeInterval) override;
  void setSoftMouseBlocking(bool block, unsigned int timeInterval) override;
  uint64_t getLastInputTime() override;
  void correctLastTime(uint64_t newTime) override;
  bool remoteInputAllowed() override;

  // Raw events seen from local devices and from XTest devices (test hooks).
  uint64_t localEventCount() const { return m_localEvents.load(); }
  uint64_t remoteEventCount() const { return m_remoteEvents.load(); }
  bool hasFailed() const { return m_failed.load(); }

protected:
  void execute() override;
  void wakeForStop() override;

private:
  void onLocalInput();
  void expireGates();

  LogWriter *m_log;
  std::string m_displayName;
  ElapsedTimer::Clock m_clock;
  uint64_t m_gateTimeMs;
  uint64_t m_shortGateTimeMs;
  int m_wakeFd;
  WindowsEvent m_ready;
  std::atomic<bool> m_started;
  std::atomic<bool> m_failed;
  StringStorage m_startError;

  std::atomic<bool> m_isKeyboardBlocking;
  std::atomic<bool> m_isMouseBlocking;
  std::atomic<bool> m_isSoftKeyboardBlocking;
  std::atomic<bool> m_isSoftMouseBlocking;
  std::atomic<uint64_t> m_softTimeout;

  LocalMutex m_lastInputTimeMutex;
  uint64_t m_lastInputTime;
  std::atomic<uint64_t> m_localEvents;
  std::atomic<uint64_t> m_remoteEvents;
  // The gates this blocker set, with their set times (its thread only).
  bool m_holdsLocalGate;
  bool m_holdsShortGate;
  uint64_t m_localGateTime;
  uint64_t m_shortGateTime;
};

#endif
