/*
 * Answers questions about the host, the running program, the last system error and the X display.
 * The functions keep no state of their own. The error texts are built from errno, so they must be
 * asked for before another call changes it.
 */
#include "platform/WinEnvironment.h"

#include "platform/XConnection.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unistd.h>
#include <vector>

bool WinEnvironment::getComputerName(std::string *out)
{
    char name[256];
    if (::gethostname(name, sizeof(name)) != 0)
        return false;
    // A name cut to fit the buffer may come back without its terminator.
    name[sizeof(name) - 1] = '\0';
    std::string text(name);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    *out = text;
    return true;
}

bool WinEnvironment::getCurrentModulePath(std::string *out)
{
    // readlink() does not say whether it cut the path: grow the buffer until it did not.
    for (size_t size = 260; size <= 65536; size += 128) {
        std::vector<char> buffer(size);
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return false;
        // A full buffer may hold a cut path, so only a shorter result counts: a path of exactly
        // 260 bytes goes round again with 388.
        if (static_cast<size_t>(n) < buffer.size()) {
            out->assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
    }
    return false;
}

bool WinEnvironment::getCurrentConsoleUserName(std::string *)
{
    return false;
}

void WinEnvironment::getLastErrorText(std::string *out)
{
    // errno is saved first because later calls may change it. With errno 2 the text is "No such
    // file or directory (2)".
    const int code = errno;
    char buffer[256];
    const char *text = ::strerror_r(code, buffer, sizeof(buffer));
    *out = std::string(text ? text : "<<Cannot get text error describing>>") + " (" +
           std::to_string(code) + ")";
}

void WinEnvironment::formatLastError(const std::string &text, std::string *out)
{
    std::string error;
    getLastErrorText(&error);
    *out = text + " (" + error + ")";
}

bool WinEnvironment::isAeroOn(const std::string &displayName)
{
    XConnection connection(displayName);
    // By convention a compositing manager owns the selection named for its screen, _NET_WM_CM_S0
    // for screen 0, so a selection without an owner means that none is running.
    const xcb_atom_t selection =
        connection.internAtom("_NET_WM_CM_S" + std::to_string(connection.screenNumber()));
    xcb_connection_t *c = connection.get();
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        ::xcb_get_selection_owner_reply(c, ::xcb_get_selection_owner(c, selection), nullptr),
        &std::free);
    if (!reply)
        throw std::runtime_error("Cannot read the compositing manager's selection on \"" +
                                 connection.displayName() + "\"");
    return reply->owner != XCB_NONE;
}
