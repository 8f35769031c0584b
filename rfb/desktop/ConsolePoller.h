#ifndef RFB_DESKTOP_CONSOLE_POLLER_H
#define RFB_DESKTOP_CONSOLE_POLLER_H

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/WindowsEvent.h"

#include "ScreenGrabber.h"
#include "UpdateDetector.h"

#include <string>

class XConnection;

// Polls the window that has the keyboard focus five times a second: its area is grabbed and
// the tiles that differ from the desktop's frame buffer are reported.
class ConsolePoller : public UpdateDetector
{
public:
  static const unsigned int POLL_INTERVAL_MS = 200;

  ConsolePoller(UpdateKeeper *updateKeeper, UpdateListener *updateListener,
                ScreenGrabber *screenGrabber, FrameBuffer *backupFrameBuffer,
                LocalMutex *frameBufferLock, LogWriter *log,
                const std::string &displayName = std::string());
  virtual ~ConsolePoller();

  // The root-window rectangle of the top-level window that holds the keyboard focus (its
  // frame under a window manager); empty when the focus is on no window.
  static Rect focusedWindowRect(XConnection *connection);

protected:
  void execute() override;
  void wakeForStop() override;

private:
  ScreenGrabber *m_screenGrabber;
  FrameBuffer *m_backupFrameBuffer;
  LocalMutex *m_frameBufferLock;
  WindowsEvent m_intervalWaiter;
  LogWriter *m_log;
  std::string m_displayName;
};

#endif
