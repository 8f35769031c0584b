/*
 * Copies the screen with one grabber that both pollers share, and answers size, capture and format
 * queries from it under the frame buffer lock. Detection consists of the base's cursor detectors
 * plus two pollers and a hook detector, which are resumed together and stopped in two phases,
 * first the request and then the wait.
 */
#include "Win32ScreenDriver.h"

#include "rfb/common/AutoLock.h"

// The pollers keep company with m_screenGrabber through its address, so it must stay declared
// before them: it is built first and destroyed last.
Win32ScreenDriver::Win32ScreenDriver(UpdateKeeper *updateKeeper, UpdateListener *updateListener,
                                     FrameBuffer *desktopFrameBuffer, LocalMutex *frameBufferLock,
                                     LogWriter *log, const std::string &displayName)
  : Win32ScreenDriverBaseImpl(updateKeeper, updateListener, frameBufferLock, log, displayName),
    m_screenGrabber(displayName),
    m_poller(updateKeeper, updateListener, &m_screenGrabber, desktopFrameBuffer, frameBufferLock,
             log),
    m_consolePoller(updateKeeper, updateListener, &m_screenGrabber, desktopFrameBuffer,
                    frameBufferLock, log, displayName),
    m_hooks(updateKeeper, updateListener, log, displayName)
{
}

Win32ScreenDriver::~Win32ScreenDriver()
{
  // The detectors have to end while the grabber and the other members still exist. Inside a
  // destructor this call resolves to this class's own version, even if a subclass overrides it.
  stopChangeDetection();
}

void Win32ScreenDriver::startChangeDetection()
{
  Win32ScreenDriverBaseImpl::startChangeDetection();
  m_poller.resume();
  m_consolePoller.resume();
  m_hooks.resume();
}

void Win32ScreenDriver::stopChangeDetection()
{
  // All three are asked to end before any is waited for, so their delays overlap: if each took 100
  // ms to finish, the waits would last about 100 ms together instead of 300. The base call in
  // between both signals and waits for the cursor detectors.
  m_poller.terminate();
  m_consolePoller.terminate();
  m_hooks.terminate();
  Win32ScreenDriverBaseImpl::stopChangeDetection();
  m_poller.wait();
  m_consolePoller.wait();
  m_hooks.wait();
}

Dimension Win32ScreenDriver::screenSize()
{
  AutoLock al(m_frameBufferLock);
  Rect full = m_screenGrabber.getFullScreenRect();
  return Dimension(&full);
}

bool Win32ScreenDriver::captureScreen(const Rect *area)
{
  AutoLock al(m_frameBufferLock);
  return m_screenGrabber.grab(area);
}

FrameBuffer *Win32ScreenDriver::screenFrameBuffer()
{
  return m_screenGrabber.getScreenBuffer();
}

bool Win32ScreenDriver::screenFormatChanged()
{
  AutoLock al(m_frameBufferLock);
  return m_screenGrabber.getPropertiesChanged();
}

bool Win32ScreenDriver::screenSizeChanged()
{
  AutoLock al(m_frameBufferLock);
  return m_screenGrabber.getScreenSizeChanged();
}

bool Win32ScreenDriver::adoptScreenFormat()
{
  AutoLock al(m_frameBufferLock);
  return m_screenGrabber.applyNewProperties();
}
