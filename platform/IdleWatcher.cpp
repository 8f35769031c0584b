#include "platform/IdleWatcher.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The hotkey is grabbed under each combination of the lock modifiers, which X counts as
// modifiers of their own.
const unsigned HotkeyModifiers = ControlMask | ShiftMask;
const unsigned LockCombinations[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// The server stamps input and answers on its own millisecond clock, which may be a coarse
// one a tick behind this process's; the bounds on the last input's moment are widened by
// this much on each side so that, without input, they always hold it.
const long long ClockSlackMs = 3;

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

IdleWatcher::IdleWatcher(const std::string &displayName, Callbacks callbacks, int periodMs)
    : m_displayName(displayName), m_callbacks(std::move(callbacks)), m_periodMs(periodMs)
{
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

IdleWatcher::~IdleWatcher()
{
    close();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

bool IdleWatcher::open(std::string *error)
{
    auto fail = [&](const std::string &text) {
        if (error)
            *error = text;
        close();
        return false;
    };
    if (m_wakeFd < 0)
        return fail("no eventfd");
    const char *name = m_displayName.empty() ? nullptr : m_displayName.c_str();
    m_display = XOpenDisplay(name);
    if (!m_display)
        return fail("cannot open display " + std::string(name ? name : "$DISPLAY"));
    int eventBase = 0, errorBase = 0;
    if (!XScreenSaverQueryExtension(m_display, &eventBase, &errorBase))
        return fail("no screen-saver extension on the display");

    // Grabbed through the connection's xcb side, whose checked requests report a grab that
    // another client holds without the process-wide Xlib error handler.
    xcb_connection_t *connection = XGetXCBConnection(m_display);
    const Window root = DefaultRootWindow(m_display);
    m_hotkeyCode = XKeysymToKeycode(m_display, XK_a);
    m_hotkeyGrabbed = m_hotkeyCode != 0;
    for (unsigned locks : LockCombinations) {
        if (!m_hotkeyGrabbed)
            break;
        xcb_void_cookie_t cookie = xcb_grab_key_checked(
            connection, 1, root, static_cast<uint16_t>(HotkeyModifiers | locks),
            static_cast<xcb_keycode_t>(m_hotkeyCode), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t *grabError = xcb_request_check(connection, cookie)) {
            std::free(grabError);
            m_hotkeyGrabbed = false;
        }
    }
    if (!m_hotkeyGrabbed && m_hotkeyCode != 0)
        XUngrabKey(m_display, static_cast<int>(m_hotkeyCode), AnyModifier, root);
    // Without this, a held key would repeat as release and press pairs.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(m_display, True, &supported);
    XFlush(m_display);
    m_lastIdle = -1;
    return true;
}

void IdleWatcher::close()
{
    if (!m_display)
        return;
    if (m_hotkeyGrabbed)
        XUngrabKey(m_display, static_cast<int>(m_hotkeyCode), AnyModifier,
                   DefaultRootWindow(m_display));
    m_hotkeyGrabbed = false;
    XCloseDisplay(m_display);
    m_display = nullptr;
}

void IdleWatcher::stop()
{
    const uint64_t one = 1;
    // A full counter already wakes the loop.
    ssize_t written;
    do {
        written = ::write(m_wakeFd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

void IdleWatcher::run()
{
    if (!m_display)
        return;
    query();
    long long nextQuery = nowMs() + m_periodMs;
    for (;;) {
        handleEvents();
        const long long left = nextQuery - nowMs();
        if (left <= 0) {
            query();
            nextQuery += m_periodMs;
            if (nextQuery < nowMs())
                nextQuery = nowMs() + m_periodMs;
            continue;
        }
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {ConnectionNumber(m_display), POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            m_ended = "poll failed";
            break;
        }
        if (fds[0].revents & POLLIN) {
            m_ended = "stopped";
            break;
        }
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            m_ended = "the X connection closed";
            break;
        }
    }
    uint64_t count;
    while (::read(m_wakeFd, &count, sizeof count) > 0) {
    }
    close();
}

void IdleWatcher::handleEvents()
{
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type != KeyPress || event.xkey.keycode != m_hotkeyCode)
            continue;
        if ((event.xkey.state & HotkeyModifiers) == HotkeyModifiers && m_callbacks.hotkey)
            m_callbacks.hotkey();
    }
}

void IdleWatcher::query()
{
    XScreenSaverInfo info = {};
    const long long sent = nowMs();
    if (!XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), &info))
        return;
    const long long answered = nowMs();
    const long long idle = static_cast<long long>(info.idle);
    // The server answered between |sent| and |answered|, its last input |idle| ms before.
    const long long after = sent - idle - ClockSlackMs;
    const long long before = answered - idle + ClockSlackMs;
    // Without input every answer holds the same moment, so the bounds only narrow. Comparing
    // the idle time with the time between two sends instead loses an input that came just
    // after one answer whenever the next query waits long for the server.
    const bool input =
        m_lastIdle >= 0 && (idle < m_lastIdle || after > m_inputBeforeMs);
    if (m_lastIdle < 0 || input || before < m_inputAfterMs) {
        m_inputAfterMs = after;
        m_inputBeforeMs = before;
    } else {
        m_inputAfterMs = std::max(m_inputAfterMs, after);
        m_inputBeforeMs = std::min(m_inputBeforeMs, before);
    }
    m_lastIdle = idle;
    m_queries.fetch_add(1);
    if (input && m_callbacks.activity)
        m_callbacks.activity();
}
