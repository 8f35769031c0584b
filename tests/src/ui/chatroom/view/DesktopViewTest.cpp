/*
 * Drives a DesktopView with synthetic Qt events and checks the picture it shows, its scaling and
 * sizing, and the input that arrives at the server. Most cases build a ViewSession, start it, and
 * draw on the server's desktop or send events to the view. Updates and input cross a socket pair
 * and other queues, so results are awaited with pumpUntil before they are asserted. Mouse
 * callbacks collect in one global list, which a test has to clear before it relies on it.
 */
#include "ViewSession.h"

#include "ui/chatroom/DesktopViewWindowFactory.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTextEdit>
#include <QWheelEvent>

#include <X11/keysym.h>

#include <cstdlib>

namespace {

class DesktopViewTest : public WidgetTest
{
};

// The result of compare(). The defaults describe identical pictures except for the share of close
// pixels, which has to be earned.
struct Similarity
{
    int pixels = 0;
    // Largest and mean difference of one colour component.
    int worst = 0;
    double mean = 0;
    // Share of pixels whose components all differ by at most 8.
    double close = 0;
};

// Compares row-by-row 0xRRGGBB values with an image of the same size. When the number of pixels
// differs, as after a failed read that returned nothing, it gives the worst possible result, so a
// caller that polls simply tries again.
Similarity compare(const std::vector<uint32_t> &shown, const QImage &expected)
{
    Similarity s;
    s.pixels = expected.width() * expected.height();
    if (shown.size() != size_t(s.pixels))
        return Similarity{0, 255, 255, 0};
    int64_t sum = 0;
    int close = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const uint32_t a = shown[size_t(y) * expected.width() + x];
            const uint32_t b = expected.pixel(x, y);
            int pixelWorst = 0;
            // Shifts 0, 8 and 16 pick blue, green and red. The top byte is left out because it is
            // 0 in the values read from the X server but 0xFF in an opaque QImage pixel.
            for (int shift = 0; shift < 24; shift += 8) {
                const int d = std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
                sum += d;
                pixelWorst = std::max(pixelWorst, d);
            }
            s.worst = std::max(s.worst, pixelWorst);
            // The largest of the three differences decides: 8, 8, 8 still counts as close, 0, 0, 9
            // does not.
            close += pixelWorst <= 8 ? 1 : 0;
        }
    }
    // The sum runs over three components per pixel, hence the 3: a single component off by 30 in a
    // picture of two pixels gives 30 / 6 = 5.
    s.mean = double(sum) / (3.0 * s.pixels);
    s.close = double(close) / s.pixels;
    return s;
}

// recordMouse() gets only coordinates and no context, so it has to append to a global. The list
// outlives a test.
std::vector<std::pair<int, int>> g_mousePositions;
void recordMouse(int x, int y)
{
    g_mousePositions.emplace_back(x, y);
}

// Delivers the event synchronously, so the view has handled it on return, though the server may
// receive the result later. Following Qt's convention, the held buttons are those after the event:
// a press includes its own button, a release does not.
void sendMouse(QWidget *w, QEvent::Type type, const QPoint &at, Qt::MouseButtons held)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Fills in the native fields as well as Qt's key: the X key code as scan code and the keysym as
// virtual key.
void sendKey(QWidget *w, QEvent::Type type, unsigned long keysym, int qtKey, const QString &text)
{
    QKeyEvent event(type, qtKey, Qt::NoModifier, keycodeOf(keysym), keysym, 0, text);
    QApplication::sendEvent(w, &event);
}

} // namespace

TEST_F(DesktopViewTest, ShowsTheDesktopPixelForPixelAtFullSize)
{
    ViewSession session(256, 192, 256, 192);
    ASSERT_TRUE(session.start());
    drawTiles(session.server.desktop(), Rect(256, 192));
    EXPECT_EQ(session.view->scale(), 100);
    EXPECT_TRUE(session.showsExactly(desktopImage(session.server.desktop()), 0, 0));
}

// The picture scaled as the view shows it: smoothly, against the desktop scaled alike.
TEST_F(DesktopViewTest, ShowsTheDesktopScaledAtHalfAndFitted)
{
    struct Case
    {
        int viewWidth, viewHeight;
        bool fit;
        int percent;
        // For 50 percent, 256 x 192 becomes 128 x 96, and centring leaves (256 - 128) / 2 = 64 and
        // (192 - 96) / 2 = 48. In the fitted case the spare single column and row halve to 0, so
        // the picture starts at the corner.
        QRect destination;
    };
    const Case cases[] = {
        {256, 192, false, 50, QRect(64, 48, 128, 96)},
        // 192 x 100 / 256: one spare column.
        {193, 145, true, 75, QRect(0, 0, 192, 144)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent);
        ViewSession session(256, 192, c.viewWidth, c.viewHeight);
        ASSERT_TRUE(session.start());
        drawTiles(session.server.desktop(), Rect(256, 192), 7);
        if (c.fit)
            session.view->setScaleToFit(true);
        else
            session.view->setScale(c.percent);
        ASSERT_TRUE(pumpUntil([&] { return session.view->scale() == c.percent; }));
        EXPECT_EQ(session.view->destinationRect(), c.destination);
        const QImage expected = desktopImage(session.server.desktop())
                                    .scaled(c.destination.size(), Qt::IgnoreAspectRatio,
                                            Qt::SmoothTransformation);
        Similarity s;
        const QRect d = c.destination;
        // Each round reads the screen again, as the drawn tiles may not have arrived yet. The
        // limits tolerate small differences in smoothing, and s keeps the last attempt for the
        // failure message.
        const bool similar = pumpUntil([&] {
            s = compare(session.shown(d.x(), d.y(), d.width(), d.height()), expected);
            return s.mean < 3.0 && s.close > 0.9;
        });
        EXPECT_TRUE(similar) << "mean " << s.mean << ", close " << s.close << ", worst "
                             << s.worst;
        // The bands around the picture stay black.
        if (d.x() > 0) {
            // Only the half-size case gets here, with a band 64 wide and 192 high. It is read
            // after the picture has matched, so the view has been painted by then.
            const std::vector<uint32_t> band = session.shown(0, 0, d.x(), c.viewHeight);
            EXPECT_TRUE(std::all_of(band.begin(), band.end(), [](uint32_t p) { return p == 0; }));
        }
    }
}

TEST_F(DesktopViewTest, FitPercentLeavesOneSpareColumnAndIsNeverBelowOne)
{
    struct Row
    {
        int windowWidth, windowHeight, fbWidth, fbHeight, percent;
    };
    // The rows agree with the smaller of (width - 1) * 100 / fbWidth and height * 100 / fbHeight,
    // cut to whole percents and raised to at least 1. So 801 gives 800 * 100 / 1600 = 50, while
    // 800 gives 49. Height has no spare row: 450 of 900 is a full 50.
    const Row rows[] = {
        {801, 450, 1600, 900, 50},
        {800, 900, 1600, 900, 49},
        {1600, 450, 1600, 900, 50},
        {0, 0, 1600, 900, 1},
        {1, 1, 1600, 900, 1},
        {0, 0, 4, 4, 1},
        // A 1366 wide desktop is kept 1368 wide: the fit counts the kept width.
        {453, 300, 1368, 768, 33},
    };
    for (const Row &r : rows)
        EXPECT_EQ(DesktopView::fitPercent(r.windowWidth, r.windowHeight, r.fbWidth, r.fbHeight),
                  r.percent)
            << r.windowWidth << "x" << r.windowHeight;
}

// A 1366 x 768 desktop is kept 1368 wide; the two columns more stay black, and fitted into a
// window of 453 pixels the picture is 33 percent, 452 wide.
TEST_F(DesktopViewTest, OddWidthDesktopIsKeptRoundedUpToFour)
{
    ViewSession session(1366, 768, 453, 300);
    ASSERT_TRUE(session.start());
    TestDesktop *desktop = session.server.desktop();
    desktop->fill(Rect(1366, 768), 0xFFFFFF);
    desktop->commit(Rect(1366, 768));
    EXPECT_EQ(session.view->frameBufferSize(), QSize(1368, 768));

    session.view->setScaleToFit(true);
    EXPECT_EQ(session.view->scale(), 33);
    // 33 percent of the kept 1368 is 451.44, rounded up to 452. Taken from 1366 it would be 450.78
    // and end at 451.
    EXPECT_EQ(session.view->destinationRect().width(), 452);

    session.view->setScaleToFit(false);
    session.view->resize(1368, 768);
    // Column 1365 is the last one of the real desktop. Waiting for it to turn white proves that
    // the update has arrived; otherwise the black check below would also pass on a picture not yet
    // drawn.
    ASSERT_TRUE(pumpUntil([&] {
        const QImage picture = session.view->grab().toImage();
        return (picture.pixel(1365, 10) & 0xFFFFFF) == 0xFFFFFF;
    }));
    const QImage picture = session.view->grab().toImage();
    for (int x : {1366, 1367})
        EXPECT_EQ(picture.pixel(x, 10) & 0xFFFFFF, 0u) << x;
}

TEST_F(DesktopViewTest, ResizeMessageGivesTheViewItsSizeAndRefits)
{
    ViewSession session(256, 192, 256, 192);
    ASSERT_TRUE(session.start());
    session.view->setScaleToFit(true);
    session.view->resizeTo(129, 97);
    EXPECT_EQ(session.view->size(), QSize(256, 192)) << "resizing is posted";
    // The new size takes effect only once events run. The fit then follows from it: (129 - 1) *
    // 100 / 256 = 50, and 97 * 100 / 192 also cuts to 50.
    ASSERT_TRUE(pumpUntil([&] { return session.view->size() == QSize(129, 97); }));
    EXPECT_EQ(session.view->pos(), QPoint(0, 0));
    EXPECT_TRUE(pumpUntil([&] { return session.view->scale() == 50; }));
}

// Keys and the pointer reach the server through the core once a press has given the view the
// focus; a pointer merely moving over the view leaves the focus with the editor beside it.
TEST_F(DesktopViewTest, InputReachesTheServerAndOnlyAPressTakesTheFocus)
{
    ViewSession session(256, 192, 256, 192);
    auto *editor = new QTextEdit(&session.frame);
    editor->setGeometry(0, 200, 256, 50);
    // The session made the frame just as large as the view; the editor below it needs the extra
    // height.
    session.frame.resize(256, 250);
    g_mousePositions.clear();
    session.view->setMousePositionCallback(&recordMouse);
    ASSERT_TRUE(session.start());
    // A widget has the focus only while its window is active, so the frame is activated before the
    // editor asks for it.
    QApplication::setActiveWindow(&session.frame);
    editor->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return editor->hasFocus(); }));
    TestDesktop *desktop = session.server.desktop();

    sendMouse(session.view.get(), QEvent::MouseMove, QPoint(30, 40), Qt::NoButton);
    ASSERT_TRUE(pumpUntil([&] { return !desktop->pointer().empty(); }));
    // The view is as large as the desktop, so the picture starts at (0, 0) at 100 percent and view
    // coordinates equal desktop coordinates.
    EXPECT_EQ(desktop->pointer().back(), std::make_pair(30, 40));
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_FALSE(session.view->hasFocus());

    sendMouse(session.view.get(), QEvent::MouseButtonPress, QPoint(10, 20), Qt::LeftButton);
    sendMouse(session.view.get(), QEvent::MouseButtonRelease, QPoint(10, 20), Qt::NoButton);
    EXPECT_TRUE(session.view->hasFocus());
    // Three messages are expected by now: the earlier move, the press and the release.
    ASSERT_TRUE(pumpUntil([&] { return desktop->pointer().size() >= 3; }));
    EXPECT_EQ(desktop->pointer().back(), std::make_pair(10, 20));
    ASSERT_FALSE(g_mousePositions.empty());
    // The callback reports screen coordinates, unlike the server, which gets desktop coordinates.
    const QPoint global = session.view->mapToGlobal(QPoint(10, 20));
    EXPECT_EQ(g_mousePositions.back(), std::make_pair(global.x(), global.y()));

    sendKey(session.view.get(), QEvent::KeyPress, XK_a, Qt::Key_A, "a");
    sendKey(session.view.get(), QEvent::KeyRelease, XK_a, Qt::Key_A, "a");
    ASSERT_TRUE(pumpUntil([&] { return desktop->keys().size() >= 2; }));
    const std::vector<std::pair<uint32_t, bool>> typed = {{XK_a, true}, {XK_a, false}};
    EXPECT_EQ(desktop->keys(), typed);
}

TEST_F(DesktopViewTest, WheelNotchesAndTheBlackBandsAndTheUnconnectedView)
{
    // Not connected yet: nothing is sent and the callback stays silent.
    ViewSession session(128, 96, 256, 192);
    g_mousePositions.clear();
    session.view->setMousePositionCallback(&recordMouse);
    sendMouse(session.view.get(), QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton);
    EXPECT_TRUE(g_mousePositions.empty());

    ASSERT_TRUE(session.start());
    TestDesktop *desktop = session.server.desktop();
    ASSERT_TRUE(pumpUntil([&] { return session.view->destinationRect() == QRect(64, 48, 128, 96); }));
    // Over the black band left of the centred picture.
    sendMouse(session.view.get(), QEvent::MouseMove, QPoint(10, 100), Qt::NoButton);
    // Two notches toward the user at (100, 100): picture point (36, 52) of the centred
    // 100 percent picture.
    QWheelEvent wheel(QPointF(100, 100), session.view->mapToGlobal(QPoint(100, 100)), QPoint(),
                      QPoint(0, -240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(session.view.get(), &wheel);
    // An angle of 120 is one notch, so -240 is two, and in RFB each notch is a button press and a
    // release: 2 x 2 = 4 messages.
    ASSERT_TRUE(pumpUntil([&] { return desktop->pointer().size() >= 4; }));
    // Let anything more arrive before counting.
    sendMouse(session.view.get(), QEvent::MouseMove, QPoint(101, 100), Qt::NoButton);
    ASSERT_TRUE(pumpUntil([&] { return desktop->pointer().size() >= 5; }));
    const std::vector<std::pair<int, int>> pointer = desktop->pointer();
    ASSERT_EQ(pointer.size(), 5u);
    // Messages keep their order, so a message from the move over the band would be first here and
    // push the count past five. The final move, at 101 - 64 = 37, marks the end.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pointer[i], std::make_pair(36, 52)) << i;
    EXPECT_EQ(pointer[4], std::make_pair(37, 52));
}

TEST_F(DesktopViewTest, ParentGoingFirstLeavesTheViewToItsOwner)
{
    auto parent = std::make_unique<QWidget>();
    std::unique_ptr<DesktopView> view = std::make_unique<DesktopView>(nullptr, parent.get());
    // A QWidget deletes its remaining children when destroyed. The view must have detached itself
    // by then, or the unique_ptr would delete it a second time.
    parent.reset();
    EXPECT_EQ(view->parent(), nullptr);
    view.reset();
}

// The program's factory makes each view hidden, filling the shared-view frame it was given,
// with the frame's mouse callback.
TEST_F(DesktopViewTest, FactoryMakesHiddenViewsFillingTheParent)
{
    QWidget frame;
    frame.resize(640, 360);
    frame.show();
    g_mousePositions.clear();
    DesktopViewWindowFactory factory(&frame, &recordMouse);
    // Declared after the frame, so the view is destroyed before its parent.
    std::unique_ptr<RemoteDesktopView> made = factory.makeView("bob@room/res");
    auto *view = dynamic_cast<DesktopView *>(made.get());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->parentWidget(), &frame);
    EXPECT_EQ(view->geometry(), QRect(0, 0, 640, 360));
    EXPECT_FALSE(view->isVisible());
    made->setVisible(true);
    EXPECT_TRUE(view->isVisible());
    sendMouse(view, QEvent::MouseMove, QPoint(5, 5), Qt::NoButton);
    EXPECT_TRUE(g_mousePositions.empty()) << "not connected: no callback";
}
