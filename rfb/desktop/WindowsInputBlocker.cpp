/*
 * Watches raw XInput2 events on a thread of its own and sorts them by source device into local and
 * remote input. The constructor starts execute() and waits on m_ready for its outcome; from then
 * on execute() loops over draining events, expiring gates and sleeping in poll(). Local events go
 * through onLocalInput(), which stamps the time that remoteInputAllowed() later compares with the
 * soft-blocking interval. Callers on other threads share atomics and the mutex-guarded
 * m_lastInputTime with the loop, while the gate fields belong to the loop alone.
 */
#include "rfb/desktop/WindowsInputBlocker.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include "platform/XConnection.h"
#include "rfb/common/AutoLock.h"
#include "rfb/common/Exception.h"
#include "rfb/common/Utf8Codec.h"
#include "rfb/desktop/LocalActivityGate.h"
#include "rfb/desktop/XInputEvents.h"

namespace {

template <class T> using CPtr = std::unique_ptr<T, decltype(&std::free)>;

// Guards s_instance, which is set while a blocker exists and enforces one per process.
std::mutex s_instanceMutex;
WindowsInputBlocker *s_instance = nullptr;

// How often the thread looks at the clock while a gate is set.
const int GATE_POLL_MS = 10;

} // namespace

WindowsInputBlocker::WindowsInputBlocker(LogWriter *log, const std::string &displayName,
                                         ElapsedTimer::Clock clock, uint64_t gateTimeMs,
                                         uint64_t shortGateTimeMs)
  : m_log(log), m_displayName(displayName), m_clock(std::move(clock)),
    m_gateTimeMs(gateTimeMs), m_shortGateTimeMs(shortGateTimeMs), m_wakeFd(-1),
    m_started(false), m_failed(false), m_isKeyboardBlocking(false), m_isMouseBlocking(false),
    m_isSoftKeyboardBlocking(false), m_isSoftMouseBlocking(false), m_softTimeout(0xFFFFFFFF),
    m_lastInputTime(0), m_localEvents(0), m_remoteEvents(0), m_holdsLocalGate(false),
    m_holdsShortGate(false), m_localGateTime(0), m_shortGateTime(0)
{
  {
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (s_instance != nullptr) {
      throw Exception(L"The only one instance ofWindowsInputBlocker is allowed");
    }
    s_instance = this;
  }
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_wakeFd >= 0) {
    resume();
    // execute() notifies on success and on failure alike, so this wait ends either way; m_started
    // then tells which it was.
    m_ready.waitForEvent();
  }
  // The destructor does not run for an object whose constructor throws, so the thread, the
  // descriptor and the instance slot are released here by hand.
  if (!m_started.load()) {
    wait();
    if (m_wakeFd >= 0) {
      ::close(m_wakeFd);
    }
    {
      std::lock_guard<std::mutex> lock(s_instanceMutex);
      s_instance = nullptr;
    }
    StringStorage message(L"Cannot watch the local input: ");
    message.appendString(m_startError.getString());
    throw Exception(message.getString());
  }
}

WindowsInputBlocker::~WindowsInputBlocker()
{
  // The thread must have ended before the descriptor is closed, since its loop polls and reads
  // m_wakeFd. The instance slot is freed last, so a successor cannot start while this thread still
  // runs.
  terminate();
  wait();
  ::close(m_wakeFd);
  std::lock_guard<std::mutex> lock(s_instanceMutex);
  s_instance = nullptr;
}

void WindowsInputBlocker::wakeForStop()
{
  // The eventfd stays readable until it is read, so a wake written just before the loop enters
  // poll() is not lost.
  const uint64_t one = 1;
  ssize_t ignored = ::write(m_wakeFd, &one, sizeof(one));
  (void)ignored;
}

void WindowsInputBlocker::setKeyboardBlocking(bool block)
{
  m_isKeyboardBlocking.store(block);
}

void WindowsInputBlocker::setMouseBlocking(bool block)
{
  m_isMouseBlocking.store(block);
}

void WindowsInputBlocker::setSoftKeyboardBlocking(bool block, unsigned int timeInterval)
{
  // Keyboard and mouse share one interval, and the latest call that switches blocking on sets it.
  // Switching off leaves it unchanged for the other device.
  if (block) {
    m_softTimeout.store(timeInterval);
  }
  m_isSoftKeyboardBlocking.store(block);
}

void WindowsInputBlocker::setSoftMouseBlocking(bool block, unsigned int timeInterval)
{
  if (block) {
    m_softTimeout.store(timeInterval);
  }
  m_isSoftMouseBlocking.store(block);
}

uint64_t WindowsInputBlocker::getLastInputTime()
{
  AutoLock al(&m_lastInputTimeMutex);
  return m_lastInputTime;
}

void WindowsInputBlocker::correctLastTime(uint64_t newTime)
{
  AutoLock al(&m_lastInputTimeMutex);
  // The time only moves forward here; an older value is ignored.
  if (newTime > m_lastInputTime) {
    m_lastInputTime = newTime;
  }
}

bool WindowsInputBlocker::remoteInputAllowed()
{
  // One soft block, keyboard or mouse, is enough to hold back all remote input.
  if (!m_isSoftKeyboardBlocking.load() && !m_isSoftMouseBlocking.load()) {
    return true;
  }
  const uint64_t now = m_clock();
  const uint64_t last = getLastInputTime();
  // With the last input at 10000 and an interval of 3000, input is refused at 12999 and allowed at
  // 13000. The first test keeps the unsigned subtraction from wrapping when the last time lies
  // ahead of the clock, and allows the input.
  return now < last || now - last >= m_softTimeout.load();
}

void WindowsInputBlocker::onLocalInput()
{
  const uint64_t now = m_clock();
  {
    AutoLock al(&m_lastInputTimeMutex);
    m_lastInputTime = now;
  }
  // Each local event restarts both intervals, so the gates stay set during continuous input.
  m_localGateTime = now;
  m_holdsLocalGate = true;
  LocalActivityGate::setLocalActivity(true, LocalActivityGate::INPUT_BLOCKER);
  m_shortGateTime = now;
  m_holdsShortGate = true;
  // The time passed along also serves as a mark: expireGates() compares it to see whether the
  // activity is still the one set here.
  LocalActivityGate::setDuplicationActivity(true, now);
}

void WindowsInputBlocker::expireGates()
{
  const uint64_t now = m_clock();
  auto passed = [now](uint64_t since, uint64_t interval) {
    // The limit is strict: a gate set at 5000 with an interval of 2000 is still held at 7000 and
    // goes at 7001. Checking the order first avoids unsigned wrap-around.
    return now > since && now - since > interval;
  };
  if (m_holdsLocalGate && passed(m_localGateTime, m_gateTimeMs)) {
    m_holdsLocalGate = false;
    LocalActivityGate::setLocalActivity(false, LocalActivityGate::INPUT_BLOCKER);
  }
  if (m_holdsShortGate && passed(m_shortGateTime, m_shortGateTimeMs)) {
    m_holdsShortGate = false;
    // Unless a capture thread has set it again since.
    if (LocalActivityGate::duplicationActivityTime() == m_shortGateTime) {
      LocalActivityGate::setDuplicationActivity(false, 0);
    }
  }
}

void WindowsInputBlocker::execute()
{
  std::unique_ptr<XConnection> x;
  uint8_t xinputOpcode = 0;
  xcb_atom_t xtestProperty = XCB_NONE;
  try {
    x.reset(new XConnection(m_displayName));
    xcb_connection_t *c = x->get();
    const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(c, &xcb_input_id);
    if (xinput == nullptr || !xinput->present) {
      throw std::runtime_error("The X server has no XInputExtension");
    }
    xinputOpcode = xinput->major_opcode;
    xtestProperty = x->internAtom("XTEST Device");
    std::string error;
    if (!XInputEvents::selectOnRoot(x.get(), XCB_INPUT_DEVICE_ALL,
                                    XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS |
                                      XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
                                      XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                                      XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
                                      XCB_INPUT_XI_EVENT_MASK_RAW_MOTION |
                                      XCB_INPUT_XI_EVENT_MASK_HIERARCHY,
                                    &error)) {
      throw std::runtime_error(error);
    }
  } catch (const std::exception &e) {
    // The text is stored before the notification, because the constructor reads it as soon as its
    // wait ends.
    m_startError.setString(Utf8Codec::toWide(e.what()).c_str());
    m_ready.notify();
    return;
  }
  m_log->info(L"input blocker thread id = %d", static_cast<int>(::gettid()));
  // Set before the notification: the constructor takes a false m_started after the wait as a
  // failed start.
  m_started.store(true);
  m_ready.notify();

  xcb_connection_t *c = x->get();
  std::map<uint16_t, bool> xtestDevices;
  // Asking for the property costs a round trip to the server, so the answer is kept per device. A
  // device without a readable, non-zero 8-bit property counts as local.
  auto isXTestDevice = [&](uint16_t device) {
    auto known = xtestDevices.find(device);
    if (known != xtestDevices.end()) {
      return known->second;
    }
    CPtr<xcb_input_xi_get_property_reply_t> reply(
      xcb_input_xi_get_property_reply(
        c, xcb_input_xi_get_property(c, device, 0, xtestProperty, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
        nullptr),
      &std::free);
    bool xtest = false;
    if (reply && reply->num_items > 0 && reply->format == 8) {
      xtest = *static_cast<const uint8_t *>(xcb_input_xi_get_property_items(reply.get())) != 0;
    }
    xtestDevices[device] = xtest;
    return xtest;
  };

  while (!stopRequested()) {
    // The queue must be emptied before poll(): xcb may already have read events off the socket,
    // for instance while awaiting a property reply, and the descriptor would not signal those
    // again.
    while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7F) == XCB_GE_GENERIC) {
        auto *generic = reinterpret_cast<xcb_ge_generic_event_t *>(event);
        if (generic->extension == xinputOpcode) {
          switch (generic->event_type) {
          case XCB_INPUT_HIERARCHY:
            // Device ids can be reused after devices come and go, so the cached answers are
            // dropped.
            xtestDevices.clear();
            break;
          case XCB_INPUT_RAW_KEY_PRESS:
          case XCB_INPUT_RAW_KEY_RELEASE:
          case XCB_INPUT_RAW_BUTTON_PRESS:
          case XCB_INPUT_RAW_BUTTON_RELEASE:
          case XCB_INPUT_RAW_MOTION: {
            // Raw key, button and motion events share the layout up to sourceid, so one cast
            // serves them all. The source is the physical or XTest device itself, not the master
            // it is attached to.
            auto *raw = reinterpret_cast<xcb_input_raw_key_press_event_t *>(event);
            if (isXTestDevice(raw->sourceid)) {
              m_remoteEvents.fetch_add(1);
            } else {
              onLocalInput();
              m_localEvents.fetch_add(1);
            }
            break;
          }
          default:
            break;
          }
        }
      }
      std::free(event);
    }
    // xcb_poll_for_event() returns null both for an empty queue and for a broken connection; this
    // check tells them apart.
    if (!x->isAlive()) {
      m_failed.store(true);
      m_log->error(L"The input blocker lost its connection to the X server");
      return;
    }
    expireGates();
    // No event announces that an interval has run out, so the loop wakes every GATE_POLL_MS while
    // a gate is held and otherwise sleeps until input or a stop request.
    const bool gateSet = m_holdsLocalGate || m_holdsShortGate;
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    ::poll(fds, 2, gateSet ? GATE_POLL_MS : -1);
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      // Reading resets the counter; left unread, it would make each following poll() return at
      // once.
      ssize_t ignored = ::read(m_wakeFd, &count, sizeof(count));
      (void)ignored;
    }
  }
}
