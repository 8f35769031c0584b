#ifndef RFB_VIEWER_FBUPDATENOTIFIER_H
#define RFB_VIEWER_FBUPDATENOTIFIER_H

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/Point.h"
#include "rfb/common/Rect.h"
#include "rfb/common/Region.h"
#include "rfb/common/Thread.h"
#include "rfb/common/WindowsEvent.h"
#include "rfb/viewer/CoreEventsAdapter.h"
#include "rfb/viewer/CursorPainter.h"

#include <vector>

// Tells the window, on a thread of its own, which parts of the shown frame buffer changed,
// batched: the core's thread only records a rectangle and sets an event. The window's calls
// run under the frame-buffer lock, with the remote cursor drawn into the frame buffer for
// just that time.
//
// notifyRegionChange, notifyFormatChange and notifyCursorShape come from the core's thread;
// notifyPointerPosition from any thread. After terminate() and wait() no adapter call
// happens any more.
class FbUpdateNotifier : public Thread
{
public:
  // Created suspended: once resumed, the thread waits for an adapter.
  FbUpdateNotifier(FrameBuffer *fb, LocalMutex *fbLock, LogWriter *logWriter);
  ~FbUpdateNotifier() override;

  void attachAdapter(CoreEventsAdapter *adapter);
  void notifyRegionChange(const Rect *rect);
  void notifyFormatChange();
  void notifyCursorShape(const Point &hotSpot, uint16_t width, uint16_t height,
                         const std::vector<uint8_t> &pixels, const std::vector<uint8_t> &mask);
  void notifyPointerPosition(const Point &position);
  // Tells the adapter, on the calling thread, what changed since the last call; false when
  // there was nothing to tell or no adapter yet. The thread calls it whenever it is woken; a
  // notifier that is never resumed may be driven by it instead.
  bool deliverChanges();

protected:
  void execute() override;
  void wakeForStop() override;

private:
  FrameBuffer *m_frameBuffer;
  LocalMutex *m_fbLock;
  CursorPainter m_cursorPainter;
  CoreEventsAdapter *m_adapter;
  LocalMutex m_lock;
  WindowsEvent m_eventUpdate;
  LogWriter *m_logWriter;
  Region m_updated;
  Rect m_oldCursorRect;
  bool m_isNewSize;
  bool m_isCursorChange;
};

#endif
