#ifndef PLATFORM_WINCURSOR_H
#define PLATFORM_WINCURSOR_H

class XConnection;

// Where the pointer is.
class WinCursor
{
public:
    // The pointer's position relative to the root window of the connection's screen. False
    // when the server cannot be asked or the pointer is on another screen.
    static bool getCursorPos(const XConnection &connection, int *x, int *y);
};

#endif
