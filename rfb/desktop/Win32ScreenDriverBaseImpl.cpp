/*
 * Runs the cursor position and shape detectors and answers the cursor and window-move queries for
 * the drivers derived from it. Grabbing the shape, reading the position and looking for moves hold
 * the frame buffer lock, which the shape detector is given too. Moves are looked for over a
 * separate X connection that is opened on first use and then kept.
 */
#include "Win32ScreenDriverBaseImpl.h"

#include "platform/XConnection.h"
#include "rfb/common/AutoLock.h"

#include <stdexcept>

Win32ScreenDriverBaseImpl::Win32ScreenDriverBaseImpl(UpdateKeeper *updateKeeper,
                                                     UpdateListener *updateListener,
                                                     LocalMutex *frameBufferLock, LogWriter *log,
                                                     const std::string &displayName)
  : m_frameBufferLock(frameBufferLock),
    m_curPosDetector(updateKeeper, updateListener, log, displayName),
    m_curShapeGrabber(displayName),
    m_curShapeDetector(updateKeeper, updateListener, &m_curShapeGrabber, frameBufferLock, log),
    m_displayName(displayName),
    m_log(log)
{
}

Win32ScreenDriverBaseImpl::~Win32ScreenDriverBaseImpl()
{
  // The derived part is already destroyed at this point, so only the cursor detectors are stopped
  // here; a derived class has to stop its own detectors in its own destructor.
  terminateCursorDetection();
  waitCursorDetection();
}

void Win32ScreenDriverBaseImpl::startChangeDetection()
{
  m_curPosDetector.resume();
  m_curShapeDetector.resume();
}

void Win32ScreenDriverBaseImpl::stopChangeDetection()
{
  terminateCursorDetection();
  waitCursorDetection();
}

void Win32ScreenDriverBaseImpl::terminateCursorDetection()
{
  // Signalling both before waitCursorDetection() lets them wind down at the same time.
  m_curPosDetector.terminate();
  m_curShapeDetector.terminate();
}

void Win32ScreenDriverBaseImpl::waitCursorDetection()
{
  m_curPosDetector.wait();
  m_curShapeDetector.wait();
}

bool Win32ScreenDriverBaseImpl::captureCursorShape(const PixelFormat *format)
{
  AutoLock al(m_frameBufferLock);
  return m_curShapeGrabber.grab(format);
}

const CursorShape *Win32ScreenDriverBaseImpl::cursorShape()
{
  return m_curShapeGrabber.getCursorShape();
}

Point Win32ScreenDriverBaseImpl::cursorPosition()
{
  AutoLock al(m_frameBufferLock);
  return m_curPosDetector.getCursorPosition();
}

void Win32ScreenDriverBaseImpl::movedRegion(Rect *destination, Point *source)
{
  AutoLock al(m_frameBufferLock);
  // Clearing first gives the caller an empty rectangle when there is no usable connection and
  // detect() is not run.
  destination->clear();
  source->clear();
  // One failed attempt is final: the flag keeps later calls from trying again and logging the same
  // error each time. A connection that opened and then died is not replaced either, because the
  // pointer stays set; the isAlive() test below then skips the detection.
  if (!m_moveConnection && !m_moveConnectionFailed) {
    try {
      m_moveConnection.reset(new XConnection(m_displayName));
    } catch (const std::runtime_error &e) {
      m_moveConnectionFailed = true;
      m_log->error(L"Window moves are not detected: %hs", e.what());
    }
  }
  if (m_moveConnection && m_moveConnection->isAlive()) {
    m_copyRectDetector.detect(*m_moveConnection, destination, source);
  }
}
