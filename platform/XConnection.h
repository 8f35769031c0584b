#ifndef PLATFORM_XCONNECTION_H
#define PLATFORM_XCONNECTION_H

#include <string>

#include <xcb/xcb.h>

// One connection to an X server, opened by the constructor and closed by the destructor.
// A connection belongs to the thread that made it: each thread that talks to X opens its own.
class XConnection
{
public:
    // Connects to the named display (":5"); an empty name means $DISPLAY. Throws
    // std::runtime_error naming the display when the server cannot be reached.
    explicit XConnection(const std::string &displayName = std::string());
    ~XConnection();
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;

    xcb_connection_t *get() const { return m_connection; }
    // The screen that the display name selects.
    xcb_screen_t *screen() const { return m_screen; }
    int screenNumber() const { return m_screenNumber; }
    // The display's name as given, or the value of $DISPLAY.
    const std::string &displayName() const { return m_displayName; }
    // False once the server has gone or broke the protocol.
    bool isAlive() const;

    // The atom of the name, interned when missing. Throws std::runtime_error on failure.
    xcb_atom_t internAtom(const std::string &name) const;

private:
    std::string m_displayName;
    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
    int m_screenNumber = 0;
};

#endif
