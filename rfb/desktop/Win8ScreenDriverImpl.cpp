/*
 * Runs a capture as a thread that owns the per-monitor threads and turns their callbacks into
 * entries in the update keeper, each followed by a call to the update listener. The constructor
 * blocks until initialize() has checked the monitor layout, sized the frame buffer and started the
 * threads, and throws if that failed. Afterwards the thread sleeps until a stop or an error flag,
 * then destroys the monitor threads. Callbacks come from other threads, so the flags are atomic
 * and the cursor data is under m_cursorLock.
 */
#include "Win8ScreenDriverImpl.h"

#include <memory>

#include <xcb/xcb.h>

#include "platform/Screen.h"
#include "platform/WindowsDisplays.h"
#include "platform/XConnection.h"
#include "rfb/common/AutoLock.h"
#include "rfb/common/Exception.h"
#include "rfb/common/Utf8Codec.h"

#include "ThreadName.h"

namespace {

// The pixel format of the root window's visual and depth.
PixelFormat rootPixelFormat(const XConnection &x)
{
  xcb_screen_t *screen = x.screen();
  const xcb_setup_t *setup = xcb_get_setup(x.get());
  // Stays 32 when the server lists no pixmap format for the root depth. Depth and pixel size
  // differ: a depth of 24 is commonly stored in 32 bits.
  int bitsPerPixel = 32;
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem;
       xcb_format_next(&f)) {
    if (f.data->depth == screen->root_depth) {
      bitsPerPixel = f.data->bits_per_pixel;
    }
  }
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem;
       xcb_depth_next(&d)) {
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem;
         xcb_visualtype_next(&v)) {
      if (v.data->visual_id != screen->root_visual) {
        continue;
      }
      // Only these two classes have colour masks that describe the pixel; in a palette visual the
      // pixel is an index.
      if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
          v.data->_class != XCB_VISUAL_CLASS_DIRECT_COLOR) {
        throw Exception(L"The X screen's visual is not a true-colour one");
      }
      const ScreenPixelFormat s = Screen::pixelFormatFromMasks(
        v.data->red_mask, v.data->green_mask, v.data->blue_mask, bitsPerPixel,
        screen->root_depth, setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST);
      PixelFormat pf;
      pf.bitsPerPixel = s.bitsPerPixel;
      pf.colorDepth = s.colorDepth;
      pf.redMax = s.redMax;
      pf.greenMax = s.greenMax;
      pf.blueMax = s.blueMax;
      pf.redShift = s.redShift;
      pf.greenShift = s.greenShift;
      pf.blueShift = s.blueShift;
      pf.bigEndianFlag = s.bigEndian ? 1 : 0;
      return pf;
    }
  }
  throw Exception(L"The X screen's visual was not found");
}

} // namespace

Win8ScreenDriverImpl::Win8ScreenDriverImpl(const std::string &displayName, LogWriter *log,
                                           UpdateKeeper *updateKeeper, LocalMutex *fbLock,
                                           UpdateListener *updateListener, bool detectionEnabled)
  : m_displayName(displayName), m_log(log), m_criticalError(false), m_recoverableError(false),
    m_fbLock(fbLock), m_updateKeeper(updateKeeper), m_updateListener(updateListener),
    m_detectionEnabled(detectionEnabled)
{
  resume();
  m_initEvent.waitForEvent();
  if (m_criticalError.load() || m_threads.empty()) {
    // The destructor does not run when a constructor throws, so the thread has to be stopped and
    // joined here, before the members it uses are destroyed.
    terminate();
    wait();
    std::wstring text = L"Win8ScreenDriverImpl can't be successfully initialized";
    if (!m_initError.empty()) {
      text += L": " + m_initError;
    }
    throw Exception(text.c_str());
  }
}

Win8ScreenDriverImpl::~Win8ScreenDriverImpl()
{
  // Read before terminate(), so the log tells whether the thread was still running by itself.
  const bool active = isActive();
  terminate();
  const bool waited = wait();
  m_log->debug(L"Win8ScreenDriverImpl::activeResult = %d", active ? 1 : 0);
  m_log->debug(L"Win8ScreenDriverImpl::waitResult = %d", waited ? 1 : 0);
}

void Win8ScreenDriverImpl::initialize()
{
  std::unique_ptr<XConnection> x;
  try {
    x.reset(new XConnection(m_displayName));
  } catch (const std::exception &e) {
    throw Exception(Utf8Codec::toWide(e.what()).c_str());
  }
  const Rect root(0, 0, x->screen()->width_in_pixels, x->screen()->height_in_pixels);
  std::vector<ScreenRect> monitors = WindowsDisplays::enumerateMonitors(*x);
  Region covered;
  for (const ScreenRect &m : monitors) {
    const Rect r(m.left, m.top, m.right, m.bottom);
    covered.addRect(&r);
  }
  // Root and monitors must match in both directions. Monitors of 1920x1080 and 1280x1024 side by
  // side on a 3200x1080 root leave a 1280x56 strip in missing, which no thread would capture, so
  // the capture is refused. What remains in covered is monitor area outside the root.
  Region rootRegion(root);
  Region missing(rootRegion);
  missing.subtract(&covered);
  covered.subtract(&rootRegion);
  if (monitors.empty() || !missing.isEmpty() || !covered.isEmpty()) {
    throw Exception(L"The monitors do not cover the whole X screen");
  }
  const PixelFormat format = rootPixelFormat(*x);
  const Dimension size(&root);
  {
    // The buffer is allocated under the lock the capture threads also get, and starts black until
    // they copy their first picture.
    AutoLock al(m_fbLock);
    if (!m_frameBuffer.setProperties(&size, &format)) {
      throw Exception(L"Can't allocate the screen frame buffer");
    }
    m_frameBuffer.setColor(0, 0, 0);
  }
  // This connection served only the set-up; each capture thread opens its own from the display
  // name.
  x.reset();
  for (size_t i = 0; i < monitors.size(); i++) {
    const Rect r(monitors[i].left, monitors[i].top, monitors[i].right, monitors[i].bottom);
    // The thread enters the list before it starts, so destroyThreads() also frees one that failed
    // to start. Only the first monitor's thread owns the cursor, which keeps the cursor from being
    // reported once per monitor.
    m_threads.push_back(new Win8DeskDuplicationThread(
      static_cast<int>(i), m_displayName, &m_frameBuffer, r, &m_cursorShape, &m_cursorLock,
      m_fbLock, this, &m_moveDetector, i == 0, m_log));
    if (!m_threads.back()->start()) {
      throw Exception(L"A capture thread could not start");
    }
  }
}

void Win8ScreenDriverImpl::execute()
{
  ThreadName::set("vm-capture");
  try {
    initialize();
  } catch (const Exception &e) {
    m_log->error(L"Catched Exception in the Win8ScreenDriverImpl::execute() function: %s. "
                 L"The exception will consider as critical",
                 e.getMessage());
    m_initError = e.getMessage();
    m_criticalError.store(true);
  }
  // Notified after success and failure alike, or the constructor would wait forever. The error
  // text and flag are set before it, because the constructor reads them next.
  m_initEvent.notify();
  while (!stopRequested() && isValid()) {
    m_wakeEvent.waitForEvent();
  }
  // A requested stop is not reported as a screen change, nor is a failure before the first capture
  // thread existed.
  if (!isValid() && !m_threads.empty() && !stopRequested()) {
    m_log->error(L"Win8ScreenDriverImpl has an invalid state. The invalid state can be a part "
                 L"of screen propery changes. An update signal will be generated as a screen "
                 L"size changed signal.");
    m_updateKeeper->setScreenSizeChanged();
    m_updateListener->onScreenChanged();
  }
  destroyThreads();
}

void Win8ScreenDriverImpl::destroyThreads()
{
  // All threads are asked to stop before the first is deleted, so they can wind down at the same
  // time.
  for (Win8DeskDuplicationThread *t : m_threads) {
    t->terminate();
  }
  for (Win8DeskDuplicationThread *t : m_threads) {
    delete t;
  }
  m_threads.clear();
}

void Win8ScreenDriverImpl::wakeForStop()
{
  m_wakeEvent.notify();
}

Point Win8ScreenDriverImpl::getCursorPosition()
{
  AutoLock al(&m_cursorLock);
  return m_cursorPosition;
}

void Win8ScreenDriverImpl::getCursorShape(CursorShape *out)
{
  AutoLock al(&m_cursorLock);
  out->clone(&m_cursorShape);
}

void Win8ScreenDriverImpl::onChangedRegion(const Region *region)
{
  // With detection off the report is dropped, while the frame buffer has already been updated by
  // the capture thread.
  if (m_detectionEnabled.load()) {
    m_updateKeeper->addChangedRegion(*region);
    m_updateListener->onScreenChanged();
  }
}

void Win8ScreenDriverImpl::onCopyRect(const Rect *destination, int srcX, int srcY)
{
  if (m_detectionEnabled.load()) {
    m_updateKeeper->addCopyRect(*destination, Point(srcX, srcY));
    m_updateListener->onScreenChanged();
  }
}

void Win8ScreenDriverImpl::onCursorPositionChanged(int x, int y)
{
  bool changed = false;
  {
    AutoLock al(&m_cursorLock);
    // An unchanged position is filtered out here. The keeper and listener are called after the
    // lock is released, so they can ask for the cursor position.
    if (m_cursorPosition != Point(x, y)) {
      m_cursorPosition.setPoint(x, y);
      changed = true;
    }
  }
  if (changed) {
    m_updateKeeper->setCursorPosChanged(Point(x, y));
    m_updateListener->onScreenChanged();
  }
}

void Win8ScreenDriverImpl::onCursorShapeChanged()
{
  // Cursor reports do not depend on m_detectionEnabled, unlike changed areas and copies.
  m_updateKeeper->setCursorShapeChanged();
  m_updateListener->onScreenChanged();
}

void Win8ScreenDriverImpl::onRecoverableError(const wchar_t *reason)
{
  m_log->error(L"Win8ScreenDriverImpl catch an recoverable error with reason: %s", reason);
  // The flag is set before the wake-up, so that the woken execute() finds isValid() false and
  // leaves its loop.
  m_recoverableError.store(true);
  m_wakeEvent.notify();
}

void Win8ScreenDriverImpl::onCriticalError(const wchar_t *reason)
{
  m_log->error(L"Win8ScreenDriverImpl catch an critical error with reason: %s", reason);
  m_criticalError.store(true);
  m_initError = reason;
  m_wakeEvent.notify();
}
