/*
 * Collects changes to the shown frame buffer and hands them to the adapter in batches. The notify
 * methods record a region or a flag under m_lock and set the event; deliverChanges takes the whole
 * record at once and calls the adapter under m_fbLock. The two locks are taken one after the
 * other, never nested, so their order cannot cause a deadlock here. m_oldCursorRect has no lock,
 * so deliverChanges must not run on two threads at once.
 */
#include "rfb/viewer/FbUpdateNotifier.h"

#include "rfb/common/AutoLock.h"

FbUpdateNotifier::FbUpdateNotifier(FrameBuffer *fb, LocalMutex *fbLock, LogWriter *logWriter)
  : m_frameBuffer(fb), m_fbLock(fbLock), m_cursorPainter(fb, logWriter), m_adapter(nullptr),
    m_logWriter(logWriter), m_isNewSize(false), m_isCursorChange(false)
{
  m_oldCursorRect = Rect();
}

FbUpdateNotifier::~FbUpdateNotifier()
{
  // The thread has to end before the members it uses are destroyed.
  terminate();
  wait();
}

void FbUpdateNotifier::wakeForStop()
{
  m_eventUpdate.notify();
}

void FbUpdateNotifier::attachAdapter(CoreEventsAdapter *adapter)
{
  {
    AutoLock al(&m_lock);
    m_adapter = adapter;
  }
  m_eventUpdate.notify();
}

void FbUpdateNotifier::notifyRegionChange(const Rect *rect)
{
  {
    AutoLock al(&m_lock);
    m_updated.addRect(rect);
  }
  m_eventUpdate.notify();
  m_logWriter->debug(L"FbUpdateNotifier: added rectangle");
}

void FbUpdateNotifier::notifyFormatChange()
{
  {
    AutoLock al(&m_lock);
    // Rectangles recorded so far are dropped because a format change makes deliverChanges report
    // the whole frame buffer.
    m_updated.clear();
    m_isNewSize = true;
  }
  m_eventUpdate.notify();
  m_logWriter->debug(L"FbUpdateNotifier: new size of frame buffer");
}

void FbUpdateNotifier::notifyCursorShape(const Point &hotSpot, uint16_t width, uint16_t height,
                                         const std::vector<uint8_t> &pixels,
                                         const std::vector<uint8_t> &mask)
{
  {
    AutoLock al(m_fbLock);
    m_cursorPainter.setCursorImage(hotSpot, width, height, pixels, mask);
  }
  {
    AutoLock al(&m_lock);
    m_isCursorChange = true;
  }
  m_eventUpdate.notify();
}

void FbUpdateNotifier::notifyPointerPosition(const Point &position)
{
  m_cursorPainter.moveCursor(position);
  {
    AutoLock al(&m_lock);
    m_isCursorChange = true;
  }
  m_eventUpdate.notify();
}

void FbUpdateNotifier::execute()
{
  // Until an adapter is attached there is nothing to deliver: the thread sleeps.
  while (!stopRequested()) {
    // Repeats until a pass finds nothing, so changes recorded during a delivery go out before the
    // thread sleeps.
    if (!deliverChanges()) {
      m_eventUpdate.waitForEvent();
    }
  }
}

bool FbUpdateNotifier::deliverChanges()
{
  bool isNewSize;
  bool isCursorChange;
  Region updated;
  CoreEventsAdapter *adapter;
  {
    AutoLock al(&m_lock);
    adapter = m_adapter;
    // Returns before the flags and the region are cleared, so changes made before an adapter is
    // attached are kept for it.
    if (adapter == nullptr) {
      return false;
    }
    isNewSize = m_isNewSize;
    isCursorChange = m_isCursorChange;
    // Cleared in the same locked section that copies them, so a change arriving later counts for
    // the next pass.
    m_isNewSize = false;
    m_isCursorChange = false;
    updated = m_updated;
    m_updated.clear();
  }
  bool worked = false;
  if (isNewSize) {
    worked = true;
    m_logWriter->debug(L"FbUpdateNotifier (event): new size of frame buffer");
    try {
      AutoLock al(m_fbLock);
      adapter->onFrameBufferFormatChanged(m_frameBuffer);
      Rect whole = m_frameBuffer->getDimension().getRect();
      adapter->onFrameBufferRectChanged(m_frameBuffer, &whole);
    } catch (...) {
      m_logWriter->error(L"FbUpdateNotifier (event): error in set new size");
    }
    // The window took a picture without the cursor: paint it again, or it
    // stays away until the pointer moves.
    isCursorChange = true;
    // The window has just been given the whole picture, so no earlier cursor position needs
    // repainting.
    m_oldCursorRect = Rect();
  }
  if (isCursorChange || !updated.isEmpty()) {
    worked = true;
    AutoLock al(m_fbLock);
    Rect cursorRect = m_cursorPainter.showCursor();
    updated.addRect(&cursorRect);
    // Makes the window repaint the spot the cursor has left.
    updated.addRect(&m_oldCursorRect);
    // Nothing outside the frame buffer is reported.
    Rect whole = m_frameBuffer->getDimension().getRect();
    updated.crop(&whole);
    std::vector<Rect> rects;
    updated.getRectVector(&rects);
    m_logWriter->detail(L"FbUpdateNotifier (event): %u updates",
                        static_cast<unsigned>(rects.size()));
    try {
      for (const Rect &rect : rects) {
        adapter->onFrameBufferRectChanged(m_frameBuffer, &rect);
      }
    } catch (...) {
      m_logWriter->error(L"FbUpdateNotifier (event): error in update");
    }
    // Reached even when the adapter throws, as the exception is caught above; otherwise the cursor
    // would stay in the frame buffer once the lock is released. The restored rectangle is the one
    // to repaint next time.
    m_oldCursorRect = m_cursorPainter.hideCursor();
  }
  return worked;
}
