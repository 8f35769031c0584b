#ifndef TESTS_SRC_MODEL_HEADLESSDESKTOPVIEW_H
#define TESTS_SRC_MODEL_HEADLESSDESKTOPVIEW_H

#include "model/DesktopViewFactory.h"
#include "model/RemoteDesktopView.h"
#include "rfb/viewer/RemoteViewerCore.h"
#include "tests/rfb/server/TestDesktop.h"
#include "tests/rfb/viewer/RecordingAdapter.h"

#include <QMap>

#include <atomic>

// A desktop view without a window: the picture and the core's reports go to a recorder, and
// the test sends input through the core as the window would, from the GUI thread.
class HeadlessDesktopView : public RemoteDesktopView
{
public:
    void setViewerCore(RemoteViewerCore *core) override { m_core = core; }
    void setVisible(bool visible) override { m_visible = visible; }
    void resizeTo(int, int) override {}
    void setScaleToFit(bool) override {}

    void onEstablished() override { recorder.onEstablished(); }
    void onConnected(RfbOutputGate *output) override { recorder.onConnected(output); }
    void onDisconnect(const StringStorage *message) override { recorder.onDisconnect(message); }
    void onAuthError(const AuthException *e) override { recorder.onAuthError(e); }
    void onError(const Exception *e) override { recorder.onError(e); }
    void onFrameBufferRectChanged(const FrameBuffer *fb, const Rect *rect) override
    {
        recorder.onFrameBufferRectChanged(fb, rect);
    }
    void onFrameBufferFormatChanged(const FrameBuffer *fb) override
    {
        recorder.onFrameBufferFormatChanged(fb);
    }

    // The pointer at (x, y) with the buttons of |buttonMask| down (bit 0: the left one).
    void pointer(int x, int y, uint8_t buttonMask = 0)
    {
        const Point at(x, y);
        if (m_core)
            m_core->sendPointerEvent(buttonMask, &at);
    }
    void key(uint32_t keySym)
    {
        if (m_core) {
            m_core->sendKeyboardEvent(true, keySym);
            m_core->sendKeyboardEvent(false, keySym);
        }
    }
    bool visible() const { return m_visible; }

    RecordingAdapter recorder;

private:
    RemoteViewerCore *m_core = nullptr; // GUI thread
    bool m_visible = false;
};

// Whether |view| shows exactly the current picture of the test desktop that |desktops| made.
inline bool showsDesktop(HeadlessDesktopView *view, TestDesktopFactory &desktops)
{
    TestDesktop *desktop = desktops.current();
    if (!desktop || !view)
        return false;
    FrameBuffer picture;
    desktop->snapshot(&picture);
    Rect area = picture.getDimension().getRect();
    std::lock_guard<std::mutex> lock(view->recorder.mutex);
    return view->recorder.view.isEqualTo(&picture)
           && view->recorder.view.compareRegionWith(&area, &picture, 0, 0);
}

// Makes headless views and remembers the last one of each full JID.
class HeadlessViews : public DesktopViewFactory
{
public:
    std::unique_ptr<RemoteDesktopView> makeView(const QString &fullJid) override
    {
        auto view = std::make_unique<HeadlessDesktopView>();
        made.insert(fullJid, view.get());
        return view;
    }
    QMap<QString, HeadlessDesktopView *> made;
};

#endif
