#ifndef PLATFORM_WINDOWSDISPLAYS_H
#define PLATFORM_WINDOWSDISPLAYS_H

#include "platform/ElapsedTimer.h"
#include "platform/ScreenRect.h"

#include <string>
#include <vector>

class XConnection;

// The monitors of the X screen (RandR 1.5 monitors, in the server's order), as rectangles
// relative to the root window's origin. The list is read again when it is older than
// 3000 ms; each refresh opens its own X connection in the calling thread and closes it.
// One thread at a time per object.
class WindowsDisplays
{
public:
    // An empty display name means $DISPLAY.
    explicit WindowsDisplays(const std::string &displayName = std::string(),
                             ElapsedTimer::Clock clock = &ElapsedTimer::monotonicMilliseconds);

    // Every monitor's rectangle. Throws std::runtime_error when the X server cannot be read.
    void getDisplaysCoords(std::vector<ScreenRect> *out);
    // The rectangle of monitor number `number` (1 is the first); 0 or a number past the last
    // gives the all-zero rectangle. Throws as getDisplaysCoords.
    void getDisplayCoordinates(unsigned char number, ScreenRect *out);

    // The active monitors of the connection's screen. Without RandR 1.5 the whole screen
    // counts as one monitor.
    static std::vector<ScreenRect> enumerateMonitors(const XConnection &connection);

private:
    void refreshIfOld();

    std::string m_displayName;
    std::vector<ScreenRect> m_displays;
    ElapsedTimer m_refreshTimer;
    bool m_everRead = false;
};

#endif
