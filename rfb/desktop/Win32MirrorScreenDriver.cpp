/*
 * Takes the screen's pixels, size and format state from one mirror driver object, while the cursor
 * and window moves stay with the base class. The screen calls are passed straight on to that
 * object, which holds the same frame buffer lock pointer as the base. Starting and stopping handle
 * the base's cursor detectors first and the mirror driver second.
 */
#include "Win32MirrorScreenDriver.h"

// m_devices must stay declared before m_mirrorDriver: the raw pointer passed here is then already
// set, and the devices are destroyed only after the driver that uses them.
Win32MirrorScreenDriver::Win32MirrorScreenDriver(UpdateKeeper *updateKeeper,
                                                 UpdateListener *updateListener,
                                                 LocalMutex *frameBufferLock, LogWriter *log,
                                                 std::unique_ptr<DisplayDevices> devices,
                                                 const std::string &displayName)
  : Win32ScreenDriverBaseImpl(updateKeeper, updateListener, frameBufferLock, log, displayName),
    m_devices(std::move(devices)),
    m_mirrorDriver(updateKeeper, updateListener, frameBufferLock, log, m_devices.get())
{
}

Win32MirrorScreenDriver::~Win32MirrorScreenDriver()
{
  // This also runs after an explicit stopChangeDetection(), so both stops have to accept a second
  // call.
  Win32ScreenDriverBaseImpl::stopChangeDetection();
  m_mirrorDriver.stop();
}

void Win32MirrorScreenDriver::startChangeDetection()
{
  Win32ScreenDriverBaseImpl::startChangeDetection();
  m_mirrorDriver.start();
}

void Win32MirrorScreenDriver::stopChangeDetection()
{
  Win32ScreenDriverBaseImpl::stopChangeDetection();
  m_mirrorDriver.stop();
}

Dimension Win32MirrorScreenDriver::screenSize()
{
  return m_mirrorDriver.getScreenDimension();
}

bool Win32MirrorScreenDriver::captureScreen(const Rect *area)
{
  return m_mirrorDriver.grab(area);
}

FrameBuffer *Win32MirrorScreenDriver::screenFrameBuffer()
{
  return m_mirrorDriver.getScreenBuffer();
}

bool Win32MirrorScreenDriver::screenFormatChanged()
{
  return m_mirrorDriver.getPropertiesChanged();
}

bool Win32MirrorScreenDriver::screenSizeChanged()
{
  return m_mirrorDriver.getScreenSizeChanged();
}

bool Win32MirrorScreenDriver::adoptScreenFormat()
{
  return m_mirrorDriver.applyNewScreenProperties();
}
