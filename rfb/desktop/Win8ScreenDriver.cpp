/*
 * Answers the screen-driver calls from one Win8ScreenDriverImpl, whose threads do the capturing.
 * An invalid capture makes screenFormatChanged() and screenSizeChanged() both return true, and
 * adoptScreenFormat() then puts a fresh capture in its place. The buffer from screenFrameBuffer()
 * belongs to the current capture, so a caller must fetch it again after each successful
 * adoptScreenFormat().
 */
#include "Win8ScreenDriver.h"

#include "rfb/common/Exception.h"

Win8ScreenDriver::Win8ScreenDriver(const std::string &displayName, UpdateKeeper *updateKeeper,
                                   UpdateListener *updateListener, LocalMutex *fbLock,
                                   LogWriter *log)
  : m_displayName(displayName), m_log(log), m_fbLock(fbLock), m_updateKeeper(updateKeeper),
    m_updateListener(updateListener), m_impl(nullptr), m_detectionEnabled(false)
{
  m_impl = new Win8ScreenDriverImpl(m_displayName, m_log, m_updateKeeper, m_fbLock,
                                    m_updateListener, false);
}

Win8ScreenDriver::~Win8ScreenDriver()
{
  // Detection goes off first, so that reports of changed areas stop before the delete winds the
  // threads down.
  stopChangeDetection();
  delete m_impl;
}

void Win8ScreenDriver::startChangeDetection()
{
  // The setting is kept here as well, so that a rebuilt capture starts with it.
  m_detectionEnabled = true;
  m_impl->setDetectionEnabled(true);
}

void Win8ScreenDriver::stopChangeDetection()
{
  m_detectionEnabled = false;
  m_impl->setDetectionEnabled(false);
}

Dimension Win8ScreenDriver::screenSize()
{
  return m_impl->getScreenBuffer()->getDimension();
}

bool Win8ScreenDriver::captureScreen(const Rect *)
{
  // The capture threads keep the frame buffer current.
  return m_impl->isValid();
}

FrameBuffer *Win8ScreenDriver::screenFrameBuffer()
{
  return m_impl->getScreenBuffer();
}

bool Win8ScreenDriver::screenFormatChanged()
{
  return !m_impl->isValid();
}

bool Win8ScreenDriver::screenSizeChanged()
{
  return !m_impl->isValid();
}

bool Win8ScreenDriver::adoptScreenFormat()
{
  try {
    // The new capture is complete before the old one goes. If its constructor throws, m_impl still
    // points to the old capture, so an invalid one keeps answering true in screenFormatChanged().
    Win8ScreenDriverImpl *fresh = new Win8ScreenDriverImpl(
      m_displayName, m_log, m_updateKeeper, m_fbLock, m_updateListener, m_detectionEnabled);
    Win8ScreenDriverImpl *old = m_impl;
    m_impl = fresh;
    delete old;
  } catch (const Exception &e) {
    m_log->error(L"Can't apply new screen properties: %s", e.getMessage());
    return false;
  }
  return true;
}

bool Win8ScreenDriver::captureCursorShape(const PixelFormat *)
{
  // The capture thread reads the image in the frame buffer's format.
  m_impl->getCursorShape(&m_cursorShape);
  return m_impl->isValid();
}

const CursorShape *Win8ScreenDriver::cursorShape()
{
  return &m_cursorShape;
}

Point Win8ScreenDriver::cursorPosition()
{
  return m_impl->getCursorPosition();
}

void Win8ScreenDriver::movedRegion(Rect *destination, Point *source)
{
  // Moves reach the keeper directly from the capture threads.
  destination->clear();
  source->clear();
}

void Win8ScreenDriver::videoRegion(Region *out)
{
  out->clear();
}
