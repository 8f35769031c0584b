// Kit and remote-desktop headers first: Qt's keyword macros would break the kit's.
#include "rfb/common/AutoLock.h"
#include "rfb/viewer/RemoteViewerCore.h"
#include "vncjingle/RedirectLogger.h"

#include "DesktopView.h"

#include "DesktopViewKeyboard.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace {

// Posted to the view itself: the window's size changed.
const unsigned int SizeMessage = 0x0005;
// Posted by the core's threads: parts of the picture changed.
const unsigned int UpdateMessage = 0x0400;
// More changed rectangles than this between two repaints become their bounding rectangle.
const size_t MaxDirtyRects = 16;

// Adds 3 and clears the two lowest bits: 1366 becomes 1369 and then 1368, while 1368 stays as it
// is. Expects a value that is not negative.
int roundUpTo4(int value)
{
    return (value + 3) & ~3;
}

} // namespace

QString DesktopView::disconnectText()
{
    return QString::fromUtf8("桌面连接中断!");
}

// The view keeps |core| as a plain pointer and does not delete it. The core may be null, in which
// case no input is sent.
DesktopView::DesktopView(RemoteViewerCore *core, QWidget *parent)
    : PaintWindow(parent)
    , m_logger(std::make_unique<RedirectLogger>())
    , m_log(m_logger.get())
    , m_core(core)
{
    setObjectName(QStringLiteral("DesktopView"));
    setFocusPolicy(Qt::ClickFocus);
    m_keyboard = std::make_unique<DesktopViewKeyboard>(this, &m_log);
    m_scrollBar.setWindow(this);
    // Both bars share one slot. It ignores the value it is sent and reads the positions back from
    // the bars.
    connect(m_scrollBar.vertical(), &QScrollBar::valueChanged, this, &DesktopView::onScrolled);
    connect(m_scrollBar.horizontal(), &QScrollBar::valueChanged, this, &DesktopView::onScrolled);
    // The connection must be direct: a dying widget emits destroyed before it deletes its
    // children, so the view can still leave in time. A queued call would come too late.
    if (parent) {
        // A parent that goes first leaves the view to its owner, who deletes it.
        connect(parent, &QObject::destroyed, this, [this] { setParent(nullptr); },
                Qt::DirectConnection);
    }
    // Gives the scale a window rectangle at once, before the first resize event. It uses the
    // scroll bars, so it comes after their set-up.
    applySize();
}

// Defined here because the logger and the keyboard are complete types in this file, which their
// unique_ptr members need to delete them.
DesktopView::~DesktopView() = default;

// The largest whole percentage at which the picture fits, with one pixel of the width kept free.
// Cross-multiplying tells which side is the limit. For a window of 1001 x 600 and a picture of
// 2000 x 1000, 2000 * 600 is not below 1000 * 1000, so the width decides: 1000 * 100 / 2000 = 50.
// With a height of 400 the product is 800000, the height decides, and the result is 40.
int DesktopView::fitPercent(int windowWidth, int windowHeight, int fbWidth, int fbHeight)
{
    const int64_t W = windowWidth;
    const int64_t H = windowHeight;
    // At least 1, so that an empty picture cannot cause a division by zero.
    const int64_t w = std::max(fbWidth, 1);
    const int64_t h = std::max(fbHeight, 1);
    const int64_t percent = w * H < (W - 1) * h ? H * 100 / h : (W - 1) * 100 / w;
    // A window too small to show anything still gets a picture to scale.
    return static_cast<int>(std::clamp<int64_t>(percent, 1, 1000));
}

void DesktopView::setViewerCore(RemoteViewerCore *core)
{
    m_core = core;
}

void DesktopView::setVisible(bool visible)
{
    PaintWindow::setVisible(visible);
}

// Packs the size into one message parameter, the width in the low 16 bits and the height above
// them: 800 x 600 becomes 600 * 65536 + 800. Clamping keeps a large width from spilling into the
// height. The size changes only when onMessage() handles the message.
void DesktopView::resizeTo(int width, int height)
{
    const auto w = static_cast<uint32_t>(std::clamp(width, 0, 0xFFFF));
    const auto h = static_cast<uint32_t>(std::clamp(height, 0, 0xFFFF));
    postMessage(ResizeMessage, 0, static_cast<intptr_t>(w | (h << 16)));
}

void DesktopView::setScaleToFit(bool fit)
{
    setSelfAdaptiveScale(fit);
}

void DesktopView::setScale(int percent)
{
    {
        // Held for this block only, because updateScrollBars() takes the same lock itself.
        AutoLock lock(&m_viewLock);
        m_viewScale.setScale(percent);
    }
    // Forced, since a new scale changes the scroll ranges even when the same bars stay visible.
    updateScrollBars(true);
    update();
}

void DesktopView::setSelfAdaptiveScale(bool on)
{
    // Remembered even when there is no picture yet. The scale is then worked out in
    // applyPendingUpdates() once the desktop's size is known.
    m_fit = on;
    QSize size = frameBufferSize();
    if (size.isEmpty())
        return;
    setScale(on ? fitPercent(width(), height(), size.width(), size.height()) : 100);
}

void DesktopView::setMousePositionCallback(MousePositionCallback callback)
{
    m_mouseCallback = callback;
}

int DesktopView::scale()
{
    AutoLock lock(&m_viewLock);
    return m_viewScale.getScale();
}

QSize DesktopView::frameBufferSize()
{
    AutoLock lock(&m_viewLock);
    // The size of the local copy, which is the remote size rounded up to multiples of 4.
    const Dimension size = m_frameBuffer.getDimension();
    return QSize(size.width, size.height);
}

QRect DesktopView::destinationRect()
{
    AutoLock lock(&m_viewLock);
    const Rect r = m_viewScale.getDestinationRect();
    return QRect(r.left, r.top, r.getWidth(), r.getHeight());
}

QString DesktopView::statusText()
{
    AutoLock lock(&m_viewLock);
    return m_statusText;
}

void DesktopView::onConnected(RfbOutputGate *)
{
    {
        AutoLock lock(&m_viewLock);
        m_statusText.clear();
        invalidateAll();
    }
    // Until this is set, changed rectangles are dropped and the mouse is ignored.
    m_connected = true;
}

void DesktopView::onDisconnect(const StringStorage *)
{
    // Cleared before the picture is blackened, so that rectangles arriving from here on are
    // dropped instead of drawn over the notice.
    m_connected = false;
    AutoLock lock(&m_viewLock);
    showDisconnected(disconnectText());
}

void DesktopView::onError(const Exception *exception)
{
    // A refused or broken session ends the connection just as a closed tunnel does.
    m_log.error(L"Error in the desktop view's connection: %s", exception->getMessage());
    m_connected = false;
    AutoLock lock(&m_viewLock);
    showDisconnected(disconnectText());
}

// The caller must hold m_viewLock. The picture is blackened but keeps its size, so scale and
// scroll bars stay as they are. onPaint() draws the text over it.
void DesktopView::showDisconnected(const QString &text)
{
    const Dimension size = m_frameBuffer.getDimension();
    if (!size.isEmpty()) {
        const Rect all = size.getRect();
        m_frameBuffer.fillRect(&all, 0xFF000000u);
    }
    m_statusText = text;
    invalidateAll();
}

// Rebuilds the local copy for a new desktop size or pixel format. Only data under the lock is
// changed here; the work on the widgets waits for applyPendingUpdates(), as this can run on one of
// the core's threads.
void DesktopView::onFrameBufferFormatChanged(const FrameBuffer *fb)
{
    const Dimension remote = fb->getDimension();
    m_log.detail(L"Desktop size: %d, %d", remote.width, remote.height);
    AutoLock lock(&m_viewLock);
    const Dimension before = m_frameBuffer.getDimension();
    const bool shrinks = remote.width < before.width || remote.height < before.height;
    m_remoteWidth = remote.width;
    m_remoteHeight = remote.height;
    // A desktop of 1366 x 768 gets a copy of 1368 x 768. Negative sizes count as 0, which leads to
    // the empty branch below.
    const Dimension rounded(roundUpTo4(std::max(remote.width, 0)),
                            roundUpTo4(std::max(remote.height, 0)));
    const PixelFormat format = fb->getPixelFormat();
    if (!rounded.isEmpty() && m_frameBuffer.setProperties(&rounded, &format, this)) {
        m_frameBuffer.setColor(0, 0, 0);
        // The rounded size, not the remote one, so that the scale and the local copy agree.
        m_viewScale.setFbDimension(rounded.width, rounded.height);
        // After a shrink the next changed rectangle repaints the whole view, as the old picture
        // may have covered places that the new one does not.
        m_eraseNext = shrinks;
    } else {
        if (!rounded.isEmpty())
            m_log.error(L"No memory for a desktop of %d x %d", remote.width, remote.height);
        // Without a usable size or enough memory the copy becomes empty. onPaint() then fills the
        // view with black and updateScrollBars() hides the bars.
        const Dimension empty;
        m_frameBuffer.setProperties(&empty, &format, this);
        invalidateAll();
    }
    // Tells applyPendingUpdates() to fit the scale again and to set the bars anew. Both take the
    // lock and touch widgets, so they cannot be done here.
    m_sizeChanged = true;
    postUpdate();
}

void DesktopView::onFrameBufferRectChanged(const FrameBuffer *fb, const Rect *rect)
{
    // Changes that the notifier still delivers after the end do not paint over it.
    if (!m_connected)
        return;
    AutoLock lock(&m_viewLock);
    // The source position equals the target's, because the local copy uses the same coordinates as
    // the remote picture.
    if (!m_frameBuffer.copyFrom(rect, fb, rect->left, rect->top)) {
        m_log.error(L"Possible invalide region. (%d, %d), (%d, %d)", rect->left, rect->top,
                    rect->right, rect->bottom);
        m_log.critical(L"Error in updateFramebuffer (ViewerWindow)");
    }
    invalidateFrameBufferRect(*rect);
}

// Notes a changed part, in picture coordinates, for the next repaint. The caller must hold
// m_viewLock.
void DesktopView::invalidateFrameBufferRect(const Rect &rect)
{
    // A strip only one pixel wide or high, or the first change after a shrink, repaints
    // everything. The shrink mark is used up by this.
    if (rect.getWidth() < 2 || rect.getHeight() < 2 || m_eraseNext) {
        m_eraseNext = false;
        invalidateAll();
        return;
    }
    if (m_dirty.size() < MaxDirtyRects) {
        m_dirty.push_back(rect);
    } else {
        // With 16 rectangles waiting, the 17th merges them all into the first entry: (0, 0, 10,
        // 10) and (50, 50, 60, 60) become (0, 0, 60, 60). The list then holds one entry and can
        // grow again. The loop also meets the first entry itself, which changes nothing.
        Rect &bounds = m_dirty.front();
        for (const Rect &r : m_dirty) {
            bounds.setRect(std::min(bounds.left, r.left), std::min(bounds.top, r.top),
                           std::max(bounds.right, r.right), std::max(bounds.bottom, r.bottom));
        }
        bounds.setRect(std::min(bounds.left, rect.left), std::min(bounds.top, rect.top),
                       std::max(bounds.right, rect.right), std::max(bounds.bottom, rect.bottom));
        m_dirty.resize(1);
    }
    postUpdate();
}

// A full repaint covers the single rectangles, so they are dropped. The caller must hold
// m_viewLock.
void DesktopView::invalidateAll()
{
    m_dirtyAll = true;
    m_dirty.clear();
    postUpdate();
}

void DesktopView::postUpdate()
{
    // exchange() returns the old value, so only the first of many changes posts a message. The
    // others are picked up by that same message, which keeps a busy desktop from flooding the
    // queue.
    if (!m_updatePosted.exchange(true))
        postMessage(UpdateMessage);
}

// Turns the noted changes into repaint requests. It copies them under the lock and acts after
// releasing it, since the scale and scroll bar functions take the lock themselves.
void DesktopView::applyPendingUpdates()
{
    // Cleared first: a change that comes while this runs posts again.
    m_updatePosted = false;
    bool all = false;
    bool sizeChanged = false;
    std::vector<QRect> areas;
    {
        AutoLock lock(&m_viewLock);
        all = m_dirtyAll;
        sizeChanged = m_sizeChanged;
        // Read and cleared under one lock, so a change noted by another thread is either in this
        // batch or kept for the next.
        m_dirtyAll = false;
        m_sizeChanged = false;
        const Rect destination = m_viewScale.getDestinationRect();
        for (const Rect &r : m_dirty) {
            // From picture to window coordinates. With a destination from 0 to 100, a mapped span
            // of 10 to 20 grows to 9 to 21, while one that reaches an edge is not widened beyond
            // it.
            Rect w = m_viewScale.mapToWindow(&r);
            // One pixel more on each side: smoothing spreads a change to its neighbours.
            if (w.left > 0)
                w.left--;
            if (w.top > 0)
                w.top--;
            if (w.right < destination.right)
                w.right++;
            if (w.bottom < destination.bottom)
                w.bottom++;
            areas.emplace_back(w.left, w.top, w.getWidth(), w.getHeight());
        }
        m_dirty.clear();
    }
    if (sizeChanged) {
        if (m_fit)
            setSelfAdaptiveScale(true);
        // Needed even after the fit above: without fitting nothing else updates the bars, and with
        // an empty picture setSelfAdaptiveScale() returns before it reaches them.
        updateScrollBars(true);
        all = true;
    }
    if (all) {
        update();
        return;
    }
    for (const QRect &area : areas)
        update(area);
}

// Handles the messages the view posts to itself. False means the message is not one of these.
bool DesktopView::onMessage(unsigned int message, uintptr_t, intptr_t lParam)
{
    switch (message) {
    case ResizeMessage: {
        // Reverses the packing in resizeTo(). Unsigned, so that a height of 32768 or more does not
        // come out negative.
        const auto packed = static_cast<uint32_t>(lParam);
        setGeometry(0, 0, packed & 0xFFFF, packed >> 16);
        // Qt sends no resize event when the size stays the same, so this makes sure that
        // applySize() runs after each request.
        postMessage(SizeMessage);
        return true;
    }
    case SizeMessage:
        applySize();
        return true;
    case UpdateMessage:
        applyPendingUpdates();
        return true;
    default:
        return false;
    }
}

void DesktopView::resizeEvent(QResizeEvent *event)
{
    PaintWindow::resizeEvent(event);
    applySize();
}

// Starts from the whole window as the client area. setScale() then calls updateScrollBars(), which
// takes the room of the visible bars off again.
void DesktopView::applySize()
{
    m_scrollBar.placeBars();
    {
        AutoLock lock(&m_viewLock);
        m_clientRect.setRect(0, 0, width(), height());
        m_viewScale.setWindowRect(&m_clientRect);
    }
    const QSize size = frameBufferSize();
    // With nothing to fit there is no scale to work out; the first desktop size brings it.
    if (m_fit && size.isEmpty())
        return;
    setScale(m_fit ? fitPercent(width(), height(), size.width(), size.height()) : 100);
}

// Decides which bars are needed and gives the scale the area they leave free. Take a window of 800
// x 600, bars 17 wide and a picture of 790 x 700. The height needs the vertical bar, which leaves
// 783 of the width. That is less than 790, so the horizontal bar comes too and leaves 583 of the
// height.
void DesktopView::updateScrollBars(bool force)
{
    const int barWidth = m_scrollBar.getVertScrollWidth();
    const int barHeight = m_scrollBar.getHorzArrowWidth();
    int available_w = width();
    int available_h = height();
    int scaledWidth = 0;
    int scaledHeight = 0;
    {
        AutoLock lock(&m_viewLock);
        if (m_frameBuffer.getDimension().isEmpty()) {
            scaledWidth = scaledHeight = 0;
        } else {
            scaledWidth = m_viewScale.getScaledWidth();
            scaledHeight = m_viewScale.getScaledHeight();
        }
    }
    bool vertical = scaledHeight > available_h;
    bool horizontal = scaledWidth > available_w;
    if (horizontal)
        available_h -= barHeight;
    if (vertical)
        available_w -= barWidth;
    // Only a single bar can make the other one necessary. With both or neither the first answer
    // stands.
    if (vertical != horizontal) {
        // One bar takes room that the other direction may then miss.
        if (!vertical && scaledHeight > available_h) {
            vertical = true;
            available_w -= barWidth;
        } else if (!horizontal && scaledWidth > available_w) {
            horizontal = true;
            available_h -= barHeight;
        }
    }
    const bool changed = vertical != m_scrollBar.isVertVisible()
                         || horizontal != m_scrollBar.isHorzVisible();
    // Without |force| the ranges are left alone while the same bars stay visible.
    if (!changed && !force)
        return;
    m_scrollBar.setVertScrollVisible(vertical);
    m_scrollBar.setHorzScrollVisible(horizontal);
    if (vertical)
        m_scrollBar.setVertRange(0, scaledHeight, available_h);
    if (horizontal)
        m_scrollBar.setHorzRange(0, scaledWidth, available_w);
    AutoLock lock(&m_viewLock);
    // Never negative, even when the window is smaller than a bar. Painting uses this rectangle, so
    // the picture is not drawn under the bars.
    m_clientRect.setRect(0, 0, std::max(available_w, 0), std::max(available_h, 0));
    m_viewScale.setWindowRect(&m_clientRect);
}

void DesktopView::onScrolled()
{
    // Brings the stored positions in line with the bars. onPaint() reads them, so this has to come
    // before the repaint, which covers the whole view because every part moves.
    m_scrollBar.syncFromBars();
    update();
}

// Holds the lock for the whole paint, so the core's threads cannot replace or change the picture
// halfway. They wait meanwhile, so slow work here holds them up.
void DesktopView::onPaint(QPainter *painter, const QRect &)
{
    AutoLock lock(&m_viewLock);
    if (m_clientRect.isEmpty())
        return;
    const QRect client(0, 0, m_clientRect.getWidth(), m_clientRect.getHeight());
    try {
        m_frameBuffer.setTargetDC(painter);
        if (!m_frameBuffer.getDimension().isEmpty()) {
            // Must come before the source rectangle is read, as that depends on the scroll
            // position. A hidden bar counts as 0, whatever position it last had.
            m_viewScale.setScrollPosition(
                m_scrollBar.isHorzVisible() ? m_scrollBar.getHorzPos() : 0,
                m_scrollBar.isVertVisible() ? m_scrollBar.getVertPos() : 0);
            const Rect source = m_viewScale.getSourceRect();
            const Rect destination = m_viewScale.getDestinationRect();
            const QRect target(destination.left, destination.top, destination.getWidth(),
                               destination.getHeight());
            // The bands around a picture smaller than the window.
            const QRegion bands = QRegion(client).subtracted(QRegion(target));
            for (const QRect &band : bands)
                painter->fillRect(band, Qt::black);
            // Equal rectangles mean neither scaling nor an offset, so a plain copy will do.
            if (source == destination)
                m_frameBuffer.blitToTarget(&source);
            else
                m_frameBuffer.stretchBlitToTarget(&destination, &source);
        } else {
            painter->fillRect(client, Qt::black);
        }
        // The painter is valid only during this call, so the picture must let go of it here and in
        // the handler below.
        m_frameBuffer.setTargetDC(nullptr);
    } catch (const Exception &e) {
        m_frameBuffer.setTargetDC(nullptr);
        m_log.error(L"Error in onPaint: %s", e.getMessage());
    }
    // Outside the try block, so the notice appears even if drawing the picture failed.
    if (!m_statusText.isEmpty()) {
        painter->setPen(Qt::white);
        painter->drawText(client, Qt::AlignCenter, m_statusText);
    }
}

// Sends the pointer in remote coordinates, and only if it is over the picture and has moved or
// changed its buttons. The event counts as handled in every case.
bool DesktopView::onMouse(uint8_t buttonMask, uint16_t wheelSpeed, int x, int y)
{
    if (!m_connected)
        return true;
    // Stays at (-1, -1) when the pointer is outside the picture, and the checks below then send
    // nothing.
    Point position(-1, -1);
    {
        AutoLock lock(&m_viewLock);
        const Rect destination = m_viewScale.getDestinationRect();
        if (destination.isPointInRect(x, y))
            position = m_viewScale.mapToFrameBuffer(x, y);
    }
    const uint8_t noWheel = buttonMask & ~(WHEEL_UP | WHEEL_DOWN);
    if (position.x >= 0 && position.y >= 0
        && (buttonMask != m_lastMask || position != m_lastPosition)) {
        // Stored without the wheel bits, so a further wheel step at the same place still differs
        // from the last mask and is sent.
        m_lastMask = noWheel;
        m_lastPosition = position;
        if (buttonMask & (WHEEL_UP | WHEEL_DOWN)) {
            // Each step is a press and a release of the wheel button: a speed of 3 sends six
            // events, a speed of 0 none.
            for (int i = 0; i < wheelSpeed; ++i) {
                sendPointerEvent(buttonMask, position);
                sendPointerEvent(noWheel, position);
            }
        } else {
            sendPointerEvent(buttonMask, position);
        }
    }
    // Called with screen coordinates for each mouse event while connected, even over the black
    // bands where nothing is sent.
    if (m_mouseCallback) {
        const QPoint global = mapToGlobal(QPoint(x, y));
        m_mouseCallback(global.x(), global.y());
    }
    return true;
}

void DesktopView::keyPressEvent(QKeyEvent *event)
{
    // Passes the scan code, which names the physical key and not the character. The base class is
    // not called, so the event stays accepted and does not go on to the parent.
    m_keyboard->keyEvent(event->nativeScanCode(), true);
}

void DesktopView::keyReleaseEvent(QKeyEvent *event)
{
    m_keyboard->keyEvent(event->nativeScanCode(), false);
}

void DesktopView::focusInEvent(QFocusEvent *event)
{
    PaintWindow::focusInEvent(event);
    m_keyboard->focusIn();
}

void DesktopView::focusOutEvent(QFocusEvent *event)
{
    PaintWindow::focusOutEvent(event);
    m_keyboard->focusOut();
}

bool DesktopView::focusNextPrevChild(bool)
{
    // Keeps Qt from using Tab to move the focus, so that Tab arrives in keyPressEvent() like other
    // keys.
    return false;
}

// Takes the key symbol first, while the core's call takes the direction first.
void DesktopView::onKeySymReady(uint32_t keySym, bool down)
{
    sendKeyboardEvent(down, keySym);
}

void DesktopView::sendKeyboardEvent(bool down, uint32_t keySym)
{
    if (!m_core)
        return;
    // An exception must not escape into Qt's event handling, so a failed send is logged and the
    // key is lost.
    try {
        m_core->sendKeyboardEvent(down, keySym);
    } catch (const Exception &e) {
        m_log.detail(L"Error in DesktopView::sendKeyboardEvent(): %s", e.getMessage());
    }
}

void DesktopView::sendPointerEvent(uint8_t buttonMask, const Point &position)
{
    // The core can be taken away with setViewerCore(nullptr), after which pointer events are
    // dropped quietly.
    if (!m_core)
        return;
    try {
        m_core->sendPointerEvent(buttonMask, &position);
    } catch (const Exception &e) {
        m_log.detail(L"Error in DesktopView::sendPointerEvent(): %s", e.getMessage());
    }
}
