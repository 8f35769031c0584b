/*
 * Polls the pointer on a thread with its own X connection and sorts what it sees into local moves,
 * viewer moves and viewer moves without effect. A changed position is stored, passed to the update
 * keeper and then announced to the listener. An unchanged one goes to checkStillRemoteMove, which
 * counts viewer positions the pointer did not follow. LocalActivityGate holds the state shared
 * with the rest of the program: the activity flag, the viewer positions and the count.
 */
#include "CursorPositionDetector.h"

#include "platform/WinCursor.h"
#include "platform/XConnection.h"

#include "LocalActivityGate.h"
#include "PrivilegedWindowNotice.h"

#include <memory>

namespace {
uint32_t packPoint(int x, int y)
{
  // Both coordinates share one atomic value, so a reader on another thread cannot get x from one
  // move and y from the next. (300, 200) packs to 300 * 65536 + 200 = 19661000; each coordinate
  // must fit in 16 bits.
  return (static_cast<uint32_t>(x & 0xffff) << 16) | static_cast<uint32_t>(y & 0xffff);
}
} // namespace

CursorPositionDetector::CursorPositionDetector(UpdateKeeper *updateKeeper,
                                               UpdateListener *updateListener, LogWriter *log,
                                               const std::string &displayName,
                                               ElapsedTimer::Clock clock)
  : UpdateDetector(updateKeeper, updateListener),
    m_lastCursorPos(0),
    m_log(log),
    m_displayName(displayName),
    m_clock(clock)
{
}

CursorPositionDetector::~CursorPositionDetector()
{
  terminate();
  wait();
}

void CursorPositionDetector::wakeForStop()
{
  m_sleepTimer.notify();
}

Point CursorPositionDetector::getCursorPosition() const
{
  const uint32_t value = m_lastCursorPos.load();
  return Point(static_cast<int>(value >> 16), static_cast<int>(value & 0xffff));
}

void CursorPositionDetector::checkStillRemoteMove(const Point &position, Point *lastRemoteExamined)
{
  // While the local user is active, a pointer that does not follow the viewer proves nothing, so
  // the count starts over.
  if (LocalActivityGate::localActivity()) {
    LocalActivityGate::setStillRemoteMoveCount(0);
    return;
  }
  const Point remote = LocalActivityGate::lastRemotePointer();
  // The loop runs far more often than viewers send moves; remembering the last position keeps one
  // move from being counted in several rounds.
  if (remote == *lastRemoteExamined) {
    return;
  }
  *lastRemoteExamined = remote;
  if (LocalActivityGate::isInRemotePointerRing(position)) {
    return;
  }
  if (LocalActivityGate::incrementStillRemoteMoveCount() >= STILL_MOVES_FOR_NOTICE) {
    // Shown by the main window on its own thread: waiting here for the user would keep the
    // share from ending.
    PrivilegedWindowNotice::post();
    LocalActivityGate::setStillRemoteMoveCount(0);
  }
}

void CursorPositionDetector::execute()
{
  m_log->info(L"mouse detector thread id = %d", currentThreadId());
  std::unique_ptr<XConnection> connection = connectToX(m_displayName, m_log, L"mouse detector");
  if (!connection) {
    return;
  }
  uint64_t lastLocalMoveTime = 0;
  Point lastRemoteExamined;
  Point lastPosition = getCursorPosition();
  // The first reading is where the pointer already was, not a move of the local user.
  bool firstReading = true;
  while (!stopRequested()) {
    int x = 0;
    int y = 0;
    if (!WinCursor::getCursorPos(*connection, &x, &y)) {
      if (!connection->isAlive()) {
        m_log->error(L"The mouse detector has lost its X connection");
        return;
      }
      // A failed read on a live connection repeats the last position, so it does not look like a
      // move.
      x = lastPosition.x;
      y = lastPosition.y;
    }
    const Point position(x, y);
    if (position != lastPosition || firstReading) {
      if (!firstReading && !LocalActivityGate::isInRemotePointerRing(position)) {
        LocalActivityGate::setLocalActivity(true, LocalActivityGate::POINTER_DETECTOR);
        lastLocalMoveTime = m_clock();
      }
      firstReading = false;
      lastPosition = position;
      m_lastCursorPos.store(packPoint(x, y));
      m_updateKeeper->setCursorPosChanged(position);
      m_updateListener->onScreenChanged();
    } else {
      checkStillRemoteMove(position, &lastRemoteExamined);
    }
    if (LocalActivityGate::localActivity(LocalActivityGate::POINTER_DETECTOR)) {
      const uint64_t now = m_clock();
      // The smaller time is subtracted from the larger, because an unsigned difference would wrap
      // if the clock stepped back. After a move at 5000 the flag stays set at 7000 and is cleared
      // from 7001 on.
      const uint64_t since = now >= lastLocalMoveTime ? now - lastLocalMoveTime
                                                      : lastLocalMoveTime - now;
      if (since > LOCAL_ACTIVITY_MS) {
        LocalActivityGate::setLocalActivity(false, LocalActivityGate::POINTER_DETECTOR);
      }
    }
    m_sleepTimer.waitForEvent(POLL_INTERVAL_MS);
  }
}
