#include "Win8DeskDuplicationThread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/xinput.h>
#include <xcb/xfixes.h>

#include "platform/ElapsedTimer.h"
#include "platform/WinCursor.h"
#include "platform/XConnection.h"
#include "rfb/common/AutoLock.h"
#include "rfb/common/Utf8Codec.h"

#include "ImageMerger.h"
#include "LocalActivityGate.h"
#include "ThreadName.h"
#include "XCursorShapeReader.h"
#include "XInputEvents.h"
#include "XShmScreenGrabber.h"

namespace {

// The pointer is asked for every 10 ms while it moves; once it has rested for a second, every
// 100 ms, and a raw motion event of any real pointing device wakes the thread at once (moves
// made through XTest by other clients give none, hence the slower poll).
const int POINTER_POLL_MS = 10;
const int RESTING_POINTER_POLL_MS = 100;
const uint64_t POINTER_REST_MS = 1000;
const int IDLE_POLL_MS = 500;
const uint64_t GATE_HOLD_MS = 300;
typedef std::chrono::steady_clock SteadyClock;

double microsSince(SteadyClock::time_point start)
{
  return std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count();
}

// The region's rectangles with the pieces that banding cut from one rectangle joined again
// (same left and right edges, one band right below the other): fewer requests, the same pixels.
std::vector<Rect> unbanded(const Region &region)
{
  std::vector<Rect> banded;
  region.getRectVector(&banded);
  std::vector<Rect> joined;
  // The rectangle that may still grow downwards, by its left and right edges.
  std::map<std::pair<int, int>, size_t> growing;
  for (const Rect &r : banded) {
    auto it = growing.find(std::make_pair(r.left, r.right));
    if (it != growing.end() && joined[it->second].bottom == r.top) {
      joined[it->second].bottom = r.bottom;
    } else {
      growing[std::make_pair(r.left, r.right)] = joined.size();
      joined.push_back(r);
    }
  }
  return joined;
}

bool hasExtension(xcb_connection_t *c, xcb_extension_t *ext)
{
  const xcb_query_extension_reply_t *reply = xcb_get_extension_data(c, ext);
  return reply != nullptr && reply->present;
}

} // namespace

Win8DeskDuplicationThread::Win8DeskDuplicationThread(
  int index, const std::string &displayName, FrameBuffer *targetFb, const Rect &targetRect,
  CursorShape *cursorShape, LocalMutex *cursorLock, LocalMutex *fbLock,
  Win8DuplicationListener *listener, CopyRectDetector *moveDetector, bool ownsCursor,
  LogWriter *log)
  : m_index(index), m_displayName(displayName), m_targetFb(targetFb), m_targetRect(targetRect),
    m_cursorShape(cursorShape), m_cursorLock(cursorLock), m_fbLock(fbLock), m_listener(listener),
    m_moveDetector(moveDetector), m_ownsCursor(ownsCursor), m_log(log), m_error(false),
    m_ready(false), m_pointerKnown(false), m_cursorSerial(0), m_requestCost(0),
    m_pixelCost(0)
{
  if (pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    m_wakePipe[0] = m_wakePipe[1] = -1;
  }
}

Win8DeskDuplicationThread::~Win8DeskDuplicationThread()
{
  terminate();
  wait();
  for (int fd : m_wakePipe) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

bool Win8DeskDuplicationThread::start()
{
  if (m_wakePipe[0] < 0) {
    reportError(L"Can't create the wake pipe of a capture thread");
    return false;
  }
  resume();
  m_readyEvent.waitForEvent();
  return m_ready.load();
}

void Win8DeskDuplicationThread::wakeForStop()
{
  if (m_wakePipe[1] >= 0) {
    const char byte = 0;
    ssize_t written = write(m_wakePipe[1], &byte, 1);
    (void)written;
  }
}

void Win8DeskDuplicationThread::reportError(const wchar_t *reason)
{
  m_error.store(true);
  m_listener->onRecoverableError(reason);
}

bool Win8DeskDuplicationThread::setUp(XConnection *x)
{
  xcb_connection_t *c = x->get();
  if (!hasExtension(c, &xcb_damage_id) || !hasExtension(c, &xcb_xfixes_id)) {
    m_listener->onCriticalError(L"The X server has no DAMAGE or XFIXES extension");
    m_error.store(true);
    return false;
  }
  free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  if (hasExtension(c, &xcb_randr_id)) {
    free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    xcb_randr_select_input(c, x->screen()->root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
  }
  // Window moves are looked for only after the stacking, geometry or mapping of a top-level
  // window changed: its notice always comes before the damage the change causes.
  const uint32_t substructure = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, x->screen()->root, XCB_CW_EVENT_MASK, &substructure);
  if (m_ownsCursor) {
    xcb_xfixes_select_cursor_input(c, x->screen()->root,
                                   XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    // Without XInput 2 the resting poll alone finds the moves.
    std::string ignored;
    XInputEvents::selectOnRoot(x, XCB_INPUT_DEVICE_ALL_MASTER, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION,
                               &ignored);
  }
  return true;
}

void Win8DeskDuplicationThread::execute()
{
  ThreadName::set(("vm-capture-" + std::to_string(m_index)).c_str());
  std::unique_ptr<XConnection> x;
  try {
    x.reset(new XConnection(m_displayName));
  } catch (const std::exception &e) {
    m_error.store(true);
    m_listener->onCriticalError(Utf8Codec::toWide(e.what()).c_str());
    m_readyEvent.notify();
    return;
  }
  if (!setUp(x.get())) {
    m_readyEvent.notify();
    return;
  }
  xcb_connection_t *c = x->get();
  const xcb_window_t root = x->screen()->root;
  const uint32_t damage = xcb_generate_id(c);
  xcb_damage_create(c, damage, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  const uint32_t region = xcb_generate_id(c);
  xcb_xfixes_create_region(c, region, 0, nullptr);
  XShmScreenGrabber grabber(x.get());
  const uint8_t damageEvent = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
  const uint8_t fixesEvent = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
  const xcb_query_extension_reply_t *randr = xcb_get_extension_data(c, &xcb_randr_id);
  const int randrEvent = randr != nullptr && randr->present ? randr->first_event : -1;

  // The first picture of the monitor, and the window list to compare moves with.
  Rect ignoredDestination;
  Point ignoredSource;
  m_moveDetector->detect(*x, &ignoredDestination, &ignoredSource);
  // The first picture, timed: what a grab costs per request and per pixel decides later
  // between grabbing damaged rectangles one by one or their bounds.
  const bool grabbed = measureGrabs(&grabber);
  if (!grabbed) {
    m_error.store(true);
    m_listener->onCriticalError(L"Can't grab the screen");
    m_readyEvent.notify();
    return;
  }
  m_log->debug(L"Capture thread %d watches %d, %d, %dx%d with%s shared memory", m_index,
               m_targetRect.left, m_targetRect.top, m_targetRect.getWidth(),
               m_targetRect.getHeight(), grabber.usesSharedMemory() ? L"" : L"out");
  m_ready.store(true);
  m_readyEvent.notify();
  Region first(m_targetRect);
  m_listener->onChangedRegion(&first);
  if (m_ownsCursor) {
    processCursor(x.get(), true);
  }

  bool windowsChanged = false;
  while (!stopRequested() && !m_error.load()) {
    if (LocalActivityGate::duplicationActivity()) {
      const uint64_t now = ElapsedTimer::monotonicMilliseconds();
      const uint64_t set = LocalActivityGate::duplicationActivityTime();
      if ((now > set ? now - set : set - now) > GATE_HOLD_MS) {
        LocalActivityGate::setDuplicationActivity(false, 0);
      }
    }
    bool damaged = false;
    bool cursorChanged = false;
    bool screenChanged = false;
    auto takeEvents = [&] {
      bool any = false;
      while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
        any = true;
        const int type = event->response_type & 0x7F;
        if (type == damageEvent + XCB_DAMAGE_NOTIFY) {
          damaged = true;
        } else if (type == fixesEvent + XCB_XFIXES_CURSOR_NOTIFY) {
          // The server repeats the notice while the cursor stays; a new image has a new serial.
          const uint32_t serial =
            reinterpret_cast<xcb_xfixes_cursor_notify_event_t *>(event)->cursor_serial;
          if (serial != m_cursorSerial) {
            m_cursorSerial = serial;
            cursorChanged = true;
          }
        } else if (randrEvent >= 0 && type == randrEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
          screenChanged = true;
        } else if (type >= XCB_CREATE_NOTIFY && type <= XCB_CIRCULATE_NOTIFY) {
          windowsChanged = true;
        }
        free(event);
      }
      return any;
    };
    // Events that arrived while a reply was awaited are already queued: the socket would not
    // wake the poll for them.
    if (!takeEvents()) {
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
      int waitMs = IDLE_POLL_MS;
      if (m_ownsCursor) {
        const uint64_t now = ElapsedTimer::monotonicMilliseconds();
        waitMs = now - m_pointerMoveTime < POINTER_REST_MS ? POINTER_POLL_MS
                                                           : RESTING_POINTER_POLL_MS;
      }
      poll(fds, 2, waitMs);
      if (fds[1].revents != 0) {
        char buffer[16];
        while (read(m_wakePipe[0], buffer, sizeof(buffer)) > 0) {
        }
      }
      takeEvents();
    }
    if (stopRequested()) {
      break;
    }
    if (xcb_connection_has_error(c)) {
      reportError(L"The connection to the X server has failed");
      break;
    }
    if (screenChanged) {
      reportError(L"The screen has changed");
      break;
    }
    if (damaged) {
      processDamage(x.get(), damage, region, &grabber, windowsChanged);
      windowsChanged = false;
    }
    if (m_ownsCursor && !m_error.load()) {
      processCursor(x.get(), cursorChanged);
    }
  }
  if (x->isAlive()) {
    xcb_damage_destroy(c, damage);
    xcb_xfixes_destroy_region(c, region);
    xcb_flush(c);
  }
}

bool Win8DeskDuplicationThread::measureGrabs(XShmScreenGrabber *grabber)
{
  const Rect onePixel(m_targetRect.left, m_targetRect.top, m_targetRect.left + 1,
                      m_targetRect.top + 1);
  const std::vector<Rect> batch(16, onePixel);
  auto ignore = [](const Rect &, const uint8_t *, size_t) {};
  AutoLock al(m_fbLock);
  // The first grab makes the segment.
  bool grabbed = grabber->grab(onePixel, m_targetFb);
  // A request awaited alone against many sent together: the difference is what one more
  // request adds to a grab (the least of a few tries; other work on the machine only adds).
  double single = 0;
  double together = 0;
  for (int i = 0; i < 3 && grabbed; i++) {
    auto start = SteadyClock::now();
    grabbed = grabber->grab(onePixel, m_targetFb);
    const double s = microsSince(start);
    start = SteadyClock::now();
    grabbed = grabbed && grabber->grab(batch, *m_targetFb, ignore);
    const double t = microsSince(start);
    single = i == 0 || s < single ? s : single;
    together = i == 0 || t < together ? t : together;
  }
  m_requestCost = together > single ? (together - single) / (batch.size() - 1) : 0;
  // The first grab of the whole monitor meets fresh pages on both sides; the second is timed.
  grabbed = grabbed && grabber->grab(m_targetRect, m_targetFb);
  auto start = SteadyClock::now();
  grabbed = grabbed && grabber->grab(m_targetRect, m_targetFb);
  const double whole = microsSince(start);
  m_pixelCost = whole > single ? (whole - single) / m_targetRect.area() : 0;
  return grabbed;
}

void Win8DeskDuplicationThread::processDamage(XConnection *x, uint32_t damage, uint32_t region,
                                              XShmScreenGrabber *grabber, bool windowsChanged)
{
  xcb_connection_t *c = x->get();
  xcb_damage_subtract(c, damage, XCB_NONE, region);
  xcb_xfixes_fetch_region_reply_t *reply =
    xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region), nullptr);
  if (reply == nullptr) {
    reportError(L"The connection to the X server has failed");
    return;
  }
  Region damaged;
  const xcb_rectangle_t *rects = xcb_xfixes_fetch_region_rectangles(reply);
  const int count = xcb_xfixes_fetch_region_rectangles_length(reply);
  for (int i = 0; i < count; i++) {
    const Rect r(rects[i].x, rects[i].y, rects[i].x + rects[i].width,
                 rects[i].y + rects[i].height);
    damaged.addRect(&r);
  }
  free(reply);

  // A moved window: the frame buffer follows the move before the damaged areas are grabbed,
  // and the destination is grabbed again so that a stale source never stays.
  Rect destination;
  Point source;
  if (windowsChanged) {
    m_moveDetector->detect(*x, &destination, &source);
  }
  const Rect whole = m_targetFb->getDimension().getRect();
  if (!destination.isEmpty()) {
    {
      AutoLock al(m_fbLock);
      m_targetFb->move(&destination, source.x, source.y);
    }
    m_listener->onCopyRect(&destination, source.x, source.y);
    Rect sourceRect(destination);
    sourceRect.setLocation(source.x, source.y);
    damaged.addRect(&destination);
    damaged.addRect(&sourceRect);
    damaged.crop(&whole);
  } else {
    damaged.crop(&m_targetRect);
  }
  if (damaged.isEmpty()) {
    return;
  }
  std::vector<Rect> parts = unbanded(damaged);
  int64_t area = 0;
  for (const Rect &r : parts) {
    area += r.area();
  }
  const Rect bounds = damaged.getBounds();
  const double separately = parts.size() * m_requestCost + area * m_pixelCost;
  const double together = m_requestCost + bounds.area() * m_pixelCost;
  if (together < separately) {
    parts.assign(1, bounds);
  }
  // Only the pixels that differ from the frame buffer are written and reported: a damaged
  // area often holds far fewer changes than its box (X reports one box for many rectangles
  // drawn by one request).
  Region changed;
  bool ok;
  {
    AutoLock al(m_fbLock);
    ok = grabber->grab(parts, *m_targetFb,
                       [this, &changed](const Rect &area, const uint8_t *pixels, size_t stride) {
                         ImageMerger::merge(area, pixels, stride, m_targetFb, &changed);
                       });
  }
  if (!ok) {
    reportError(x->isAlive() ? L"Can't grab the screen"
                             : L"The connection to the X server has failed");
    return;
  }
  const Rect b = damaged.getBounds();
  m_log->debug(L"Capture thread %d: %d damaged rectangles in %d,%d-%d,%d (%d raw), %d grabbed, "
               L"%d changed",
               m_index, damaged.getCount(), b.left, b.top, b.right, b.bottom, count,
               static_cast<int>(parts.size()), changed.getCount());
  if (!changed.isEmpty()) {
    m_listener->onChangedRegion(&changed);
  }
}

void Win8DeskDuplicationThread::processCursor(XConnection *x, bool shapeChanged)
{
  if (shapeChanged) {
    PixelFormat format = m_targetFb->getPixelFormat();
    CursorShape shape;
    XCursorShapeReader::read(*x, format, &shape);
    bool same;
    {
      AutoLock al(m_cursorLock);
      same = XCursorShapeReader::sameShape(shape, *m_cursorShape);
      if (!same) {
        m_cursorShape->clone(&shape);
      }
    }
    // The server renews the cursor without changing its look, e.g. around screen grabs.
    if (!same) {
      m_log->debug(L"Cursor image %dx%d", shape.getDimension().width, shape.getDimension().height);
      m_listener->onCursorShapeChanged();
    }
  }
  int px = 0;
  int py = 0;
  if (!WinCursor::getCursorPos(*x, &px, &py)) {
    return;
  }
  const Point p(px, py);
  m_listener->onCursorPositionChanged(p.x, p.y);
  if (!m_pointerKnown || p != m_lastPointer) {
    const bool wasKnown = m_pointerKnown;
    m_pointerMoveTime = ElapsedTimer::monotonicMilliseconds();
    m_lastPointer = p;
    m_pointerKnown = true;
    if (wasKnown && !LocalActivityGate::isInRemotePointerRing(p)) {
      LocalActivityGate::setDuplicationActivity(true, ElapsedTimer::monotonicMilliseconds());
    }
  }
}
