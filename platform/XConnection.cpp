/*
 * Opens an X connection, picks the screen that the display name selects and keeps both until
 * destruction. The constructor either ends with a working connection and a non-null screen or
 * throws. A destructor does not run for an object whose constructor threw, so each failure path
 * there disconnects before throwing.
 */
#include "platform/XConnection.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

const char *connectionErrorText(int error)
{
    switch (error) {
    case XCB_CONN_ERROR: return "connection refused or broken";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR: return "bad display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "no such screen";
    default: return "unknown error";
    }
}

// libXau, which finds the connection's credentials, keeps the authority file's name in a
// buffer of its own: threads that connect at the same moment would write it at once.
std::mutex g_connectMutex;
} // namespace

XConnection::XConnection(const std::string &displayName) : m_displayName(displayName)
{
    // Resolving $DISPLAY here lets the error texts and displayName() show the name actually used.
    if (m_displayName.empty()) {
        const char *env = std::getenv("DISPLAY");
        m_displayName = env ? env : "";
    }
    {
        std::lock_guard<std::mutex> lock(g_connectMutex);
        // Also stores the screen number parsed from the name, such as 1 for ":0.1". Failure does
        // not show as a null pointer, hence the separate error check below.
        m_connection = ::xcb_connect(m_displayName.empty() ? nullptr : m_displayName.c_str(),
                                     &m_screenNumber);
    }
    if (const int error = ::xcb_connection_has_error(m_connection)) {
        ::xcb_disconnect(m_connection);
        throw std::runtime_error("Cannot open the X display \"" + m_displayName +
                                 "\": " + connectionErrorText(error));
    }
    // The screen records vary in length, so the wanted one is reached by stepping: screen 1 takes
    // one step. A number past the last screen runs it.rem down to 0.
    xcb_screen_iterator_t it = ::xcb_setup_roots_iterator(::xcb_get_setup(m_connection));
    for (int i = 0; it.rem && i < m_screenNumber; ++i)
        ::xcb_screen_next(&it);
    if (!it.rem) {
        ::xcb_disconnect(m_connection);
        throw std::runtime_error("The X display \"" + m_displayName + "\" has no such screen");
    }
    // This points into setup data owned by the connection, so it must not be used after the
    // disconnect.
    m_screen = it.data;
}

XConnection::~XConnection()
{
    ::xcb_disconnect(m_connection);
}

bool XConnection::isAlive() const
{
    return ::xcb_connection_has_error(m_connection) == 0;
}

xcb_atom_t XConnection::internAtom(const std::string &name) const
{
    // The 0 makes the server create a missing atom. The length field has 16 bits, so a name may
    // have at most 65535 bytes.
    xcb_intern_atom_cookie_t cookie =
        ::xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(name.size()), name.data());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        ::xcb_intern_atom_reply(m_connection, cookie, nullptr), &std::free);
    if (!reply)
        throw std::runtime_error("Cannot intern the X atom " + name + " on \"" + m_displayName +
                                 "\"");
    return reply->atom;
}
