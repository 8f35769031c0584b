#ifndef PLATFORM_WINENVIRONMENT_H
#define PLATFORM_WINENVIRONMENT_H

#include <string>

// Queries about the system the program runs on.
class WinEnvironment
{
public:
    // The host name, lower-cased; false when it cannot be read.
    static bool getComputerName(std::string *out);
    // The full path of the running program file (/proc/self/exe); false when unreadable.
    static bool getCurrentModulePath(std::string *out);
    // The user of the active console session. X11 has no such notion: always false.
    static bool getCurrentConsoleUserName(std::string *out);
    // The description of the current errno as "<text> (<code>)".
    static void getLastErrorText(std::string *out);
    // "<text> (<last error text>)".
    static void formatLastError(const std::string &text, std::string *out);
    // Whether a compositing manager runs on the display's screen, that is whether some
    // client owns the selection _NET_WM_CM_S<screen number>. An empty name means $DISPLAY.
    // Throws std::runtime_error when the X server cannot be asked.
    static bool isAeroOn(const std::string &displayName = std::string());
};

#endif
