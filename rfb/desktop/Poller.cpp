/*
 * Detects changes by comparison: each pass grabs the screen and checks it against the desktop's
 * frame buffer, hands differing tiles to the update keeper, then sleeps for the interval. Grabbing
 * and comparing share one hold of the frame-buffer lock, so neither buffer changes in between for
 * others that honour it.
 */
#include "Poller.h"

#include "rfb/common/AutoLock.h"
#include "rfb/common/Exception.h"

#include "ChangedTiles.h"

Poller::Poller(UpdateKeeper *updateKeeper, UpdateListener *updateListener,
               ScreenGrabber *screenGrabber, FrameBuffer *backupFrameBuffer,
               LocalMutex *frameBufferLock, LogWriter *log)
  : UpdateDetector(updateKeeper, updateListener),
    m_screenGrabber(screenGrabber),
    m_backupFrameBuffer(backupFrameBuffer),
    m_frameBufferLock(frameBufferLock),
    m_log(log)
{
}

Poller::~Poller()
{
  terminate();
  wait();
}

void Poller::wakeForStop()
{
  m_intervalWaiter.notify();
}

void Poller::execute()
{
  m_log->info(L"poller thread id = %d", currentThreadId());
  try {
    {
      AutoLock al(m_frameBufferLock);
      // The first report covers the whole screen, whatever the desktop's buffer holds.
      m_updateKeeper->addChangedRect(m_screenGrabber->getScreenBuffer()->getDimension().getRect());
    }
    while (!stopRequested()) {
      Region changed;
      {
        AutoLock al(m_frameBufferLock);
        FrameBuffer *screen = m_screenGrabber->getScreenBuffer();
        // Tiles can be compared only between buffers of equal layout; otherwise the pass just
        // flags a size change and grabs nothing.
        if (ChangedTiles::sameLayout(screen, m_backupFrameBuffer)) {
          m_log->debug(L"grabbing screen for polling");
          const bool grabbed = m_screenGrabber->grab();
          m_log->debug(L"end of grabbing screen for polling");
          if (grabbed) {
            ChangedTiles::add(screen->getDimension().getRect(), screen, m_backupFrameBuffer,
                              &changed);
            m_updateKeeper->addChangedRegion(changed);
          }
        } else {
          m_updateKeeper->setScreenSizeChanged();
        }
      }
      if (!changed.isEmpty()) {
        m_updateListener->onScreenChanged();
      }
      m_intervalWaiter.waitForEvent(POLL_INTERVAL_MS);
    }
  } catch (const Exception &e) {
    // The try encloses the loop, so an Exception ends polling for good.
    m_log->error(L"The poller has failed: %s", e.getMessage());
  }
}
