/*
 * Keeps a frame buffer shaped like the mirror driver's screen, copies areas of the mapped screen
 * bits into it on request, and runs a thread that turns the driver's change records into changed
 * regions. The frame-buffer lock guards the client, the read index and the buffer, since the
 * client can be replaced while the thread runs. A bad change counter sets a flag that pauses
 * reading and makes the properties count as changed. Applying new properties builds another client
 * and clears that flag.
 */
#include "MirrorScreenDriver.h"

#include "rfb/common/AutoLock.h"
#include "rfb/common/Exception.h"

#include "MirrorChangeBuffer.h"

#include <cstring>

MirrorScreenDriver::MirrorScreenDriver(UpdateKeeper *updateKeeper, UpdateListener *updateListener,
                                       LocalMutex *frameBufferLock, LogWriter *log,
                                       DisplayDevices *devices)
  : UpdateDetector(updateKeeper, updateListener),
    m_readIndex(0),
    m_changesBroken(false),
    m_frameBufferLock(frameBufferLock),
    m_log(log),
    m_devices(devices)
{
  m_client.reset(new MirrorDriverClient(m_devices, m_log));
  Dimension size = m_client->getDimension();
  PixelFormat format = m_client->getPixelFormat();
  m_driverFrameBuffer.setProperties(&size, &format);
}

MirrorScreenDriver::~MirrorScreenDriver()
{
  // The thread reads the client and the frame buffer, so it has to end before the members are
  // destroyed.
  stop();
}

void MirrorScreenDriver::start()
{
  resume();
}

void MirrorScreenDriver::stop()
{
  terminate();
  wait();
}

void MirrorScreenDriver::wakeForStop()
{
  // Cuts the pause between reads short, so stopping does not wait out the interval.
  m_sleepTimer.notify();
}

void MirrorScreenDriver::requireClient() const
{
  if (!m_client) {
    throw Exception(L"Mirror driver client didn't initilized.");
  }
}

Dimension MirrorScreenDriver::getScreenDimension()
{
  AutoLock al(m_frameBufferLock);
  return m_driverFrameBuffer.getDimension();
}

FrameBuffer *MirrorScreenDriver::getScreenBuffer()
{
  return &m_driverFrameBuffer;
}

bool MirrorScreenDriver::grab(const Rect *rect)
{
  AutoLock al(m_frameBufferLock);
  requireClient();
  const uint8_t *bits = static_cast<const uint8_t *>(m_client->getBuffer());
  if (bits == nullptr) {
    return false;
  }
  Rect all = m_driverFrameBuffer.getDimension().getRect();
  // Clipping to the buffer keeps the row copies inside both memory areas; an area wholly outside
  // it counts as done.
  Rect area = rect == nullptr ? all : rect->intersection(&all);
  if (area.isEmpty()) {
    return true;
  }
  const size_t stride = m_driverFrameBuffer.getBytesPerRow();
  const size_t pixelBytes = m_driverFrameBuffer.getBytesPerPixel();
  const size_t rowBytes = static_cast<size_t>(area.getWidth()) * pixelBytes;
  for (int y = area.top; y < area.bottom; y++) {
    // Both sides use the same row layout: at 1920 pixels of 4 bytes the stride is 7680, so the
    // pixel at (10, 2) starts at 2 * 7680 + 40 = 15400.
    std::memcpy(m_driverFrameBuffer.pixelPointer(area.left, y),
                bits + stride * y + pixelBytes * area.left, rowBytes);
  }
  return true;
}

bool MirrorScreenDriver::getPropertiesChanged()
{
  requireClient();
  return m_client->isDisplayChanged() || m_changesBroken.load();
}

bool MirrorScreenDriver::getScreenSizeChanged()
{
  return getPropertiesChanged();
}

bool MirrorScreenDriver::applyNewScreenProperties()
{
  AutoLock al(m_frameBufferLock);
  // The old client goes first, so its driver is detached before the new one attaches. If the new
  // one throws, no client is left: execute then skips its reads, and grab throws until a later
  // call succeeds.
  m_client.reset();
  m_client.reset(new MirrorDriverClient(m_devices, m_log));
  Dimension size = m_client->getDimension();
  PixelFormat format = m_client->getPixelFormat();
  m_driverFrameBuffer.setProperties(&size, &format);
  m_readIndex = 0;
  m_changesBroken.store(false);
  return true;
}

void MirrorScreenDriver::execute()
{
  while (!stopRequested()) {
    m_sleepTimer.waitForEvent(READ_INTERVAL_MS);
    Region changes;
    bool broken = false;
    {
      AutoLock al(m_frameBufferLock);
      // Leaving through continue also releases the lock, and the next pass sleeps first.
      if (!m_client || m_client->getChangesBuffer() == nullptr || m_changesBroken.load()) {
        continue;
      }
      int32_t counter = 0;
      if (MirrorChangeBuffer::readChanges(m_client->getChangesBuffer(), &m_readIndex, &changes,
                                          &counter)) {
        m_updateKeeper->addChangedRegion(changes);
      } else {
        m_log->error(L"The mirror driver's change counter %d is out of range; change records"
                     L" are not read until the driver is set up again",
                     static_cast<int>(counter));
        // Stops further reads, and with them a repeat of this error every 40 ms, until
        // applyNewScreenProperties clears it.
        m_changesBroken.store(true);
        m_updateKeeper->setScreenSizeChanged();
        broken = true;
      }
    }
    // The listener is called after the lock is released, so it can take the frame-buffer lock
    // itself or wait for a thread that needs it.
    if (!changes.isEmpty() || broken) {
      m_updateListener->onScreenChanged();
    }
  }
}
