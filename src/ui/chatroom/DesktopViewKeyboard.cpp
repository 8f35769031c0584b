/*
 * Turns X key codes into RFB key symbols for a listener. Each event passes through keyEvent, which
 * maps the code to a virtual key, and processKey, which hands that to the RfbKeySym translator.
 * The translator asks its layout for characters through RecordingLayout, which leaves a copy in
 * the owner's m_typed; after a press processKey feeds that copy back as character events. The
 * constructor stops early without a display or layout, so m_keySym stays null and the other
 * methods do nothing.
 */
#include "rfb/common/LogWriter.h"
#include "rfb/common/VirtualKeyCodes.h"
#include "rfb/viewer/KeyboardLayout.h"
#include "rfb/viewer/RfbKeySym.h"
#include "rfb/viewer/X11KeyboardState.h"
#include "rfb/viewer/XkbKeyboardLayout.h"

#include "DesktopViewKeyboard.h"

#include <X11/Xlib.h>

#include <algorithm>

// An X connection of the view's own, for the keyboard's state (GUI thread).
class XDisplayConnection
{
public:
    // A null name makes Xlib use the DISPLAY environment variable; on failure the result is null,
    // which the keyboard's constructor checks.
    XDisplayConnection() : display(XOpenDisplay(nullptr)) {}
    ~XDisplayConnection()
    {
        if (display)
            XCloseDisplay(display);
    }
    Display *display;
};

// Passes the layout's answers through, keeping the characters of each key press, which the
// translator expects again as character events when the press completes a dead key.
class RecordingLayout : public KeyboardLayout
{
public:
    RecordingLayout(KeyboardLayout *layout, DesktopViewKeyboard *owner)
        : m_layout(layout), m_owner(owner)
    {
    }
    int toUnicode(uint8_t virtualKey, const uint8_t keyState[256], wchar_t *out, int outLen,
                  bool keyUp) override
    {
        const int count = m_layout->toUnicode(virtualKey, keyState, out, outLen, keyUp);
        // Only the first answer with characters since processKey's reset is kept. Zero and
        // negative counts are passed on unrecorded, and 20 is the size of m_typed: an answer of 25
        // keeps 20.
        if (!keyUp && count > 0 && m_owner->m_typedCount == 0) {
            m_owner->m_typedCount = std::min(count, 20);
            std::copy(out, out + m_owner->m_typedCount, m_owner->m_typed);
        }
        return count;
    }

private:
    KeyboardLayout *m_layout;
    DesktopViewKeyboard *m_owner;
};

DesktopViewKeyboard::DesktopViewKeyboard(RfbKeySymListener *listener, LogWriter *log)
    : m_display(std::make_unique<XDisplayConnection>())
{
    if (!m_display->display) {
        log->warning(L"The desktop view cannot open the X display: keys are not sent");
        return;
    }
    m_layout = X11KeyboardState::loadLayout(m_display->display);
    if (!m_layout) {
        log->warning(L"The X server names no keyboard layout: keys are not sent");
        return;
    }
    m_recordingLayout = std::make_unique<RecordingLayout>(m_layout.get(), this);
    // The state object gets the plain layout, so only the translator's own queries are recorded.
    m_state = std::make_unique<X11KeyboardState>(m_display->display, m_layout.get());
    m_keySym = std::make_unique<RfbKeySym>(listener, log, m_recordingLayout.get(), m_state.get());
}

DesktopViewKeyboard::~DesktopViewKeyboard() = default;

void DesktopViewKeyboard::keyEvent(uint32_t keycode, bool down)
{
    if (!m_keySym)
        return;
    // The active group can change between events, so it is set again before either layout lookup
    // below.
    m_layout->setActiveGroup(m_state->getActiveGroup());
    if (m_layout->isAltGr(keycode)) {
        // AltGr reaches the translator as left Ctrl with right Alt.
        if (down) {
            processKey(VK_CONTROL, false, true);
            processKey(VK_MENU, true, true);
        } else {
            // Released in the reverse order of the press: right Alt first, then left Ctrl.
            processKey(VK_MENU, true, false);
            processKey(VK_CONTROL, false, false);
        }
        return;
    }
    uint8_t virtualKey = 0;
    bool extended = false;
    if (!m_layout->translateKeycode(keycode, m_state->isToggled(VK_NUMLOCK), &virtualKey,
                                    &extended))
        return;
    processKey(virtualKey, extended, down);
}

void DesktopViewKeyboard::processKey(uint8_t virtualKey, bool extended, bool down)
{
    uint32_t keyData = (extended ? RfbKeySym::KEY_EXTENDED : 0u)
                       | (down ? 0u : RfbKeySym::KEY_RELEASED);
    // Cleared before the translator runs, so m_typed holds characters of this event alone.
    m_typedCount = 0;
    m_keySym->processKeyEvent(virtualKey, keyData);
    // Ignored unless the press completed a dead key.
    if (down) {
        const int typed = m_typedCount;
        for (int i = 0; i < typed; ++i)
            m_keySym->processCharEvent(m_typed[i], keyData);
    }
}

void DesktopViewKeyboard::focusIn()
{
    if (m_keySym)
        m_keySym->resyncKeysOnFocusGain();
}

void DesktopViewKeyboard::focusOut()
{
    if (m_keySym)
        m_keySym->releaseHeldKeysOnFocusLoss();
}
