/*
 * Keeps a cached list of monitor rectangles read from the X server through RandR. Both getters
 * call refreshIfOld first and then copy from m_displays. enumerateMonitors does not touch the
 * cache and works on the caller's connection.
 */
#include "platform/WindowsDisplays.h"

#include "platform/XConnection.h"

#include <xcb/randr.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

const uint64_t RefreshIntervalMs = 3000;

template <typename T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

bool hasRandr15(xcb_connection_t *c)
{
    // Presence is checked before the version is asked, because xcb shuts down a connection on
    // which a request is made to an extension the server lacks.
    const xcb_query_extension_reply_t *ext = ::xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present)
        return false;
    XReply<xcb_randr_query_version_reply_t> version(
        ::xcb_randr_query_version_reply(c, ::xcb_randr_query_version(c, 1, 5), nullptr),
        &std::free);
    // Version 1.4 fails here, while 1.5 and 2.0 pass.
    return version && (version->major_version > 1 ||
                       (version->major_version == 1 && version->minor_version >= 5));
}

} // namespace

WindowsDisplays::WindowsDisplays(const std::string &displayName, ElapsedTimer::Clock clock)
    : m_displayName(displayName), m_refreshTimer(RefreshIntervalMs, std::move(clock))
{
}

std::vector<ScreenRect> WindowsDisplays::enumerateMonitors(const XConnection &connection)
{
    xcb_connection_t *c = connection.get();
    xcb_screen_t *screen = connection.screen();
    const ScreenRect whole{0, 0, screen->width_in_pixels, screen->height_in_pixels};
    if (!hasRandr15(c))
        return {whole};
    // The final 1 asks for active monitors only.
    XReply<xcb_randr_get_monitors_reply_t> reply(
        ::xcb_randr_get_monitors_reply(c, ::xcb_randr_get_monitors(c, screen->root, 1), nullptr),
        &std::free);
    if (!reply)
        throw std::runtime_error("Cannot read the monitors of the X display \"" +
                                 connection.displayName() + "\"");
    std::vector<ScreenRect> monitors;
    for (xcb_randr_monitor_info_iterator_t it = ::xcb_randr_get_monitors_monitors_iterator(reply.get());
         it.rem; ::xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t *m = it.data;
        // Position plus size gives right and bottom edges just outside the monitor: 1920 x 1080 at
        // (1920, 0) becomes {1920, 0, 3840, 1080}.
        monitors.push_back({m->x, m->y, m->x + m->width, m->y + m->height});
    }
    // A screen with no active monitor (all outputs off) is still one picture.
    if (monitors.empty())
        monitors.push_back(whole);
    return monitors;
}

void WindowsDisplays::refreshIfOld()
{
    // Until the first successful read the timer is ignored, as there is no list to serve.
    if (m_everRead && !m_refreshTimer.isElapsed())
        return;
    XConnection connection(m_displayName);
    // When connecting or reading throws, the old list stays and the timer is not restarted, so the
    // next call tries again.
    m_displays = enumerateMonitors(connection);
    m_everRead = true;
    m_refreshTimer.restart();
}

void WindowsDisplays::getDisplaysCoords(std::vector<ScreenRect> *out)
{
    refreshIfOld();
    *out = m_displays;
}

void WindowsDisplays::getDisplayCoordinates(unsigned char number, ScreenRect *out)
{
    refreshIfOld();
    *out = ScreenRect();
    if (number >= 1 && number <= m_displays.size())
        *out = m_displays[number - 1];
}
