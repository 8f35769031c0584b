#ifndef RFB_DESKTOP_WIN8DESKDUPLICATIONTHREAD_H
#define RFB_DESKTOP_WIN8DESKDUPLICATIONTHREAD_H

#include <atomic>
#include <functional>
#include <string>

#include "rfb/common/CursorShape.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/GuiThread.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/WindowsEvent.h"

#include "CopyRectDetector.h"
#include "Win8DuplicationListener.h"

class XConnection;

// Captures one RandR monitor: over a connection of its own it watches a damage object on the
// root window, copies the damaged pixels inside its monitor into the shared frame buffer and
// reports them; window moves found by the shared move detector are applied to the frame buffer
// first and reported as copies. The thread that owns the cursor also follows the cursor image
// (XFixes cursor notify) and polls the pointer position every 10 ms. A screen change (RandR) or a
// failed connection ends the thread with a recoverable error.
class Win8DeskDuplicationThread : public GuiThread
{
public:
  // Monotonic milliseconds.
  typedef std::function<uint64_t()> Clock;

  Win8DeskDuplicationThread(int index, const std::string &displayName, FrameBuffer *targetFb,
                            const Rect &targetRect, CursorShape *cursorShape,
                            LocalMutex *cursorLock, LocalMutex *fbLock,
                            Win8DuplicationListener *listener, CopyRectDetector *moveDetector,
                            bool ownsCursor, LogWriter *log);
  ~Win8DeskDuplicationThread() override;

  // Starts the thread and waits until it watches the screen; false when it could not start
  // (it has then reported its error).
  bool start();
  bool hasError() const { return m_error.load(); }

protected:
  void execute() override;
  void wakeForStop() override;

private:
  bool setUp(XConnection *x);
  // The first picture of the monitor; measures the grab costs on the way. False when it failed.
  bool measureGrabs(class XShmScreenGrabber *grabber);
  // Grabs what the damage object collected (and the areas of a window move, when the windows
  // changed since the last time) and reports what differs from the frame buffer.
  void processDamage(XConnection *x, uint32_t damage, uint32_t region,
                     class XShmScreenGrabber *grabber, bool windowsChanged);
  void processCursor(XConnection *x, bool shapeChanged);
  void reportError(const wchar_t *reason);

  int m_index;
  std::string m_displayName;
  FrameBuffer *m_targetFb;
  Rect m_targetRect;
  CursorShape *m_cursorShape;
  LocalMutex *m_cursorLock;
  LocalMutex *m_fbLock;
  Win8DuplicationListener *m_listener;
  CopyRectDetector *m_moveDetector;
  bool m_ownsCursor;
  LogWriter *m_log;
  std::atomic<bool> m_error;
  WindowsEvent m_readyEvent;
  std::atomic<bool> m_ready;
  int m_wakePipe[2];
  Point m_lastPointer;
  bool m_pointerKnown;
  uint64_t m_pointerMoveTime = 0; // monotonic ms of the last pointer move seen
  uint32_t m_cursorSerial;
  // Measured cost of one more grab request among several sent together, and of one pixel, in
  // microseconds.
  double m_requestCost;
  double m_pixelCost;
};

#endif
