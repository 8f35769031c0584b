#ifndef RFB_DESKTOP_POLLER_H
#define RFB_DESKTOP_POLLER_H

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/WindowsEvent.h"

#include "ScreenGrabber.h"
#include "UpdateDetector.h"

// Grabs the whole screen once a second and reports the tiles that differ from the desktop's
// frame buffer.
class Poller : public UpdateDetector
{
public:
  static const unsigned int POLL_INTERVAL_MS = 1000;

  // Nothing is owned; the grabber and the desktop frame buffer are used under the lock.
  Poller(UpdateKeeper *updateKeeper, UpdateListener *updateListener, ScreenGrabber *screenGrabber,
         FrameBuffer *backupFrameBuffer, LocalMutex *frameBufferLock, LogWriter *log);
  virtual ~Poller();

protected:
  void execute() override;
  void wakeForStop() override;

private:
  ScreenGrabber *m_screenGrabber;
  FrameBuffer *m_backupFrameBuffer;
  LocalMutex *m_frameBufferLock;
  WindowsEvent m_intervalWaiter;
  LogWriter *m_log;
};

#endif
