#ifndef DESKTOPVIEWKEYBOARD_H
#define DESKTOPVIEWKEYBOARD_H

#include <cstdint>
#include <memory>

class KeyboardLayout;
class LogWriter;
class RfbKeySym;
class RfbKeySymListener;
class X11KeyboardState;
class XkbKeyboardLayout;
class XDisplayConnection;

// The desktop view's keyboard: turns the X key codes of its key events into RFB key events
// for the listener, with the X server's layout and lock keys. GUI thread only. Without a
// layout (an X server that names none) keys are dropped.
class DesktopViewKeyboard
{
public:
    DesktopViewKeyboard(RfbKeySymListener *listener, LogWriter *log);
    ~DesktopViewKeyboard();

    bool hasLayout() const { return m_keySym != nullptr; }
    // A press or release of the key with this X key code.
    void keyEvent(uint32_t keycode, bool down);
    void focusIn();
    void focusOut();

private:
    void processKey(uint8_t virtualKey, bool extended, bool down);

    std::unique_ptr<XDisplayConnection> m_display;
    std::unique_ptr<XkbKeyboardLayout> m_layout;
    std::unique_ptr<KeyboardLayout> m_recordingLayout;
    std::unique_ptr<X11KeyboardState> m_state;
    std::unique_ptr<RfbKeySym> m_keySym;
    // Characters that the last key press typed (what a dead key composed).
    wchar_t m_typed[20];
    int m_typedCount = 0;

    friend class RecordingLayout;
};

#endif
