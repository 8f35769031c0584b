#ifndef RFB_DESKTOP_CURSOR_SHAPE_DETECTOR_H
#define RFB_DESKTOP_CURSOR_SHAPE_DETECTOR_H

#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/WindowsEvent.h"

#include "CursorShapeGrabber.h"
#include "UpdateDetector.h"

// Asks the grabber ten times a second whether the cursor changed and reports it.
class CursorShapeDetector : public UpdateDetector
{
public:
  static const unsigned int POLL_INTERVAL_MS = 100;

  // The grabber is used under the frame-buffer lock; nothing is owned.
  CursorShapeDetector(UpdateKeeper *updateKeeper, UpdateListener *updateListener,
                      CursorShapeGrabber *grabber, LocalMutex *frameBufferLock, LogWriter *log);
  virtual ~CursorShapeDetector();

protected:
  void execute() override;
  void wakeForStop() override;

private:
  CursorShapeGrabber *m_grabber;
  LocalMutex *m_frameBufferLock;
  WindowsEvent m_sleepTimer;
  LogWriter *m_log;
};

#endif
