#ifndef RFB_DESKTOP_CURSOR_POSITION_DETECTOR_H
#define RFB_DESKTOP_CURSOR_POSITION_DETECTOR_H

#include "platform/ElapsedTimer.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/Point.h"
#include "rfb/common/WindowsEvent.h"

#include "UpdateDetector.h"

#include <atomic>
#include <cstdint>
#include <string>

// Follows the pointer every 10 ms: a move is reported to the keeper, and a move to a position
// that no viewer sent is the local user's, which sets the local-activity gate until 2000 ms
// after the user's last move. Three viewer moves in a row that leave the pointer where it was
// queue the privileged-window notice.
class CursorPositionDetector : public UpdateDetector
{
public:
  static const unsigned int POLL_INTERVAL_MS = 10;
  static const uint64_t LOCAL_ACTIVITY_MS = 2000;
  static const int STILL_MOVES_FOR_NOTICE = 3;

  // The clock gives milliseconds for the gate's time-out.
  CursorPositionDetector(UpdateKeeper *updateKeeper, UpdateListener *updateListener,
                         LogWriter *log, const std::string &displayName = std::string(),
                         ElapsedTimer::Clock clock = &ElapsedTimer::monotonicMilliseconds);
  virtual ~CursorPositionDetector();

  // The position the detector read last, relative to the screen's top-left corner.
  Point getCursorPosition() const;

protected:
  void execute() override;
  void wakeForStop() override;

private:
  void checkStillRemoteMove(const Point &position, Point *lastRemoteExamined);

  WindowsEvent m_sleepTimer;
  std::atomic<uint32_t> m_lastCursorPos;
  LogWriter *m_log;
  std::string m_displayName;
  ElapsedTimer::Clock m_clock;
};

#endif
