/*
 * Runs a polling thread that turns cursor changes into updates: the keeper is marked first, then
 * the listener is told. An Exception ends the loop with a log entry.
 */
#include "CursorShapeDetector.h"

#include "rfb/common/AutoLock.h"
#include "rfb/common/Exception.h"

CursorShapeDetector::CursorShapeDetector(UpdateKeeper *updateKeeper,
                                         UpdateListener *updateListener,
                                         CursorShapeGrabber *grabber, LocalMutex *frameBufferLock,
                                         LogWriter *log)
  : UpdateDetector(updateKeeper, updateListener),
    m_grabber(grabber),
    m_frameBufferLock(frameBufferLock),
    m_log(log)
{
}

CursorShapeDetector::~CursorShapeDetector()
{
  // Waits for the thread to end while the members it uses still exist.
  terminate();
  wait();
}

void CursorShapeDetector::wakeForStop()
{
  m_sleepTimer.notify();
}

void CursorShapeDetector::execute()
{
  m_log->info(L"mouse shape detector thread id = %d", currentThreadId());
  try {
    while (!stopRequested()) {
      bool changed;
      {
        // The lock covers only the question to the grabber. The answer is kept in a local, so
        // reporting and sleeping happen with the lock released.
        AutoLock al(m_frameBufferLock);
        changed = m_grabber->isCursorShapeChanged();
      }
      if (changed) {
        m_updateKeeper->setCursorShapeChanged();
        m_updateListener->onScreenChanged();
      }
      m_sleepTimer.waitForEvent(POLL_INTERVAL_MS);
    }
  } catch (const Exception &e) {
    m_log->error(L"The mouse shape detector has failed: %s", e.getMessage());
  }
}
