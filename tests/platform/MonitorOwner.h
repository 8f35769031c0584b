#ifndef TESTS_PLATFORM_MONITOROWNER_H
#define TESTS_PLATFORM_MONITOROWNER_H

#include <string>
#include <vector>

struct _XDisplay;

struct Monitor
{
    const char *name;
    int x, y, width, height;
    bool withOutput;  // takes the screen's first output, replacing its automatic monitor
};

// A client that defines RandR monitors (through Xlib's RandR library, kept apart from the
// code under test). They live as long as its connection does.
class MonitorOwner
{
public:
    explicit MonitorOwner(const std::string &displayName);
    ~MonitorOwner();
    MonitorOwner(const MonitorOwner &) = delete;
    MonitorOwner &operator=(const MonitorOwner &) = delete;

    // False when the display or its outputs cannot be read.
    bool set(const std::vector<Monitor> &monitors);
    void remove(const char *name);

private:
    _XDisplay *m_display;
};

#endif
