/*
 * Joins the screen driver, the update keeper and the region filter into the desktop's source of
 * updates. Detection queues changes in the keeper and calls onScreenChanged, which wakes the
 * external listener; the desktop then calls extract. That takes the queue, lets the filter refresh
 * the desktop frame buffer, and adopts new screen properties when the buffers no longer match.
 * m_absoluteRect, when not empty, makes an extract report the whole screen.
 */
#include "UpdateHandlerImpl.h"

#include <chrono>
#include <thread>

#include "rfb/common/AutoLock.h"
#include "rfb/common/Exception.h"

UpdateHandlerImpl::UpdateHandlerImpl(UpdateListener *externalUpdateListener,
                                     ScreenDriverFactory *factory, LogWriter *log,
                                     Sleeper sleeper, GrabOptimizator::Clock clock)
  : m_driver(nullptr), m_filter(nullptr), m_externalUpdateListener(externalUpdateListener),
    m_log(log), m_fullUpdateRequested(false), m_sleeper(sleeper)
{
  if (!m_sleeper) {
    m_sleeper = [](unsigned int ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
  }
  m_driver = factory->createScreenDriver(&m_updateKeeper, this, &m_frameBuffer, &m_fbLock, log);
  // The destructor does not run when a constructor throws, so the driver and filter are deleted
  // here; deleting a null filter is harmless.
  try {
    {
      AutoLock al(&m_fbLock);
      m_frameBuffer.assignProperties(m_driver->screenFrameBuffer());
    }
    m_updateKeeper.setBorderRect(m_driver->screenSize().getRect());
    m_filter = new UpdateRegionFilter(m_driver, &m_frameBuffer, &m_fbLock, log, clock);
    // Started last, once the buffer, the border and the filter are set up for what detection may
    // report.
    m_driver->startChangeDetection();
  } catch (...) {
    delete m_filter;
    delete m_driver;
    throw;
  }
  m_absoluteRect = m_frameBuffer.getDimension().getRect();
  m_updateKeeper.addChangedRect(m_absoluteRect);
  m_externalUpdateListener->onScreenChanged();
}

UpdateHandlerImpl::~UpdateHandlerImpl()
{
  // Detection ends before the filter and driver are deleted, and before the keeper its reports go
  // into is destroyed.
  m_driver->stopChangeDetection();
  delete m_filter;
  delete m_driver;
}

void UpdateHandlerImpl::extract(UpdateContainer *out)
{
  Rect moveDestination;
  Point moveSource;
  m_driver->movedRegion(&moveDestination, &moveSource);
  {
    // One lock spans both calls, so the move goes out in the same container as the changes queued
    // so far.
    AutoLock al(&m_updateKeeper);
    m_updateKeeper.addCopyRect(moveDestination, moveSource);
    m_updateKeeper.getUpdateContainer(out);
  }

  m_driver->videoRegion(&out->videoRegion);
  {
    AutoLock al(&m_fbLock);
    const Rect fbRect = m_frameBuffer.getDimension().getRect();
    out->videoRegion.crop(&fbRect);
  }

  m_filter->filter(out);

  // Added after filtering, because the filter would drop the parts whose pixels are equal; a peer
  // without a first picture needs those too.
  if (!m_absoluteRect.isEmpty()) {
    const Rect whole = m_driver->screenFrameBuffer()->getDimension().getRect();
    out->changedRegion.addRect(&whole);
    m_absoluteRect.clear();
  }

  bool formatDiffers;
  {
    AutoLock al(&m_fbLock);
    formatDiffers = !m_frameBuffer.isEqualTo(m_driver->screenFrameBuffer());
  }
  // The filter leaves the container alone when the buffers do not match, so the mismatch is
  // settled here.
  if (m_driver->screenFormatChanged() || formatDiffers) {
    applyNewScreenProperties(out);
  }

  out->cursorPos = m_driver->cursorPosition();

  // A full request recaptures the shape even when no cursor change was queued.
  if (out->cursorShapeChanged || m_fullUpdateRequested) {
    PixelFormat format;
    {
      AutoLock al(&m_fbLock);
      format = m_frameBuffer.getPixelFormat();
    }
    m_driver->captureCursorShape(&format);
    m_cursorShape.clone(m_driver->cursorShape());
    m_fullUpdateRequested = false;
  }
}

void UpdateHandlerImpl::applyNewScreenProperties(UpdateContainer *out)
{
  Dimension oldSize;
  {
    AutoLock al(&m_fbLock);
    oldSize = m_frameBuffer.getDimension();
  }
  // Stays unset when the pixel format alone changed.
  if (m_driver->screenSizeChanged() || oldSize != m_driver->screenSize()) {
    out->screenSizeChanged = true;
  }
  const int tries = 3;
  bool applied = false;
  for (int left = tries; left > 0 && !applied; left--) {
    m_log->info(L"Screen properties changed, applying new screen properties, total tries = %d",
                left);
    applied = m_driver->adoptScreenFormat();
    // Waits a second after the first and second failures but not after the third, which leads
    // straight to the exception; the logged number counts down 3, 2, 1.
    if (!applied && left > 1) {
      m_sleeper(1000);
    }
  }
  if (!applied) {
    throw Exception(L"Unable set new screen properties at all tries");
  }
  {
    AutoLock al(&m_fbLock);
    m_frameBuffer.clone(m_driver->screenFrameBuffer());
    // Makes the next extract report the whole screen in its new shape.
    m_absoluteRect = m_frameBuffer.getDimension().getRect();
  }
  // These regions were collected for the old screen, so their coordinates may not fit the new one.
  out->changedRegion.clear();
  out->copiedRegion.clear();
  m_updateKeeper.setBorderRect(m_absoluteRect);
}

void UpdateHandlerImpl::setFullUpdateRequested(const Region *region)
{
  m_updateKeeper.addChangedRegion(*region);
  m_fullUpdateRequested = true;
}

bool UpdateHandlerImpl::checkForUpdates(const Region *region)
{
  return m_updateKeeper.checkForUpdates(*region);
}

void UpdateHandlerImpl::setExcludedRegion(const Region *region)
{
  m_updateKeeper.setExcludedRegion(region);
}

void UpdateHandlerImpl::onScreenChanged()
{
  UpdateContainer copy;
  m_updateKeeper.copyContainer(&copy);
  // Works on a copy, leaving the queue for extract; a wake-up with nothing queued is not passed
  // on.
  if (!copy.isEmpty()) {
    m_externalUpdateListener->onScreenChanged();
  }
}

void UpdateHandlerImpl::reinitScreenBuffer()
{
  {
    AutoLock al(&m_fbLock);
    // The buffer takes the driver's properties before detection starts again.
    m_frameBuffer.assignProperties(m_driver->screenFrameBuffer());
  }
  m_driver->startChangeDetection();
}

void UpdateHandlerImpl::stopChangeDetection()
{
  m_driver->stopChangeDetection();
}
