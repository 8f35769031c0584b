// Remote-desktop headers first: Qt's keyword macros would break the kit's.
#include "rfb/common/Exception.h"
#include "rfb/common/qt/BaseWindow.h"
#include "rfb/common/qt/DibFrameBuffer.h"
#include "rfb/common/qt/MessageWindow.h"
#include "rfb/common/qt/ScrollBar.h"
#include "rfb/common/qt/WinClipboard.h"
#include "support/PixelFormats.h"

#include "src/ui/WidgetTestSupport.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScrollBar>
#include <QThread>

#include <atomic>
#include <thread>

namespace {

class RfbWindowsTest : public WidgetTest
{
};

// Runs f and returns the text of the Exception it throws. The fixed text for a normal return
// matches no expected message, so a missing throw shows up as a readable comparison failure.
// Exceptions of other types are not caught here and pass on to the test framework.
std::wstring messageOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.getMessage();
    }
    return L"(nothing thrown)";
}

} // namespace

TEST_F(RfbWindowsTest, WheelTurnsGiveTheirMaskBitAndNotches)
{
    struct Row
    {
        int delta;
        uint8_t mask;
        uint16_t speed;
    };
    // A notch is 120 units: -360 gives 3 turns down. 60 is only half a notch but still counts as
    // 1, and 0 gives neither a mask bit nor a speed.
    const Row rows[] = {{-360, BaseWindow::WHEEL_DOWN, 3},
                        {60, BaseWindow::WHEEL_UP, 1},
                        {120, BaseWindow::WHEEL_UP, 1},
                        {0, 0, 0}};
    for (const Row &r : rows) {
        // No row expects 99, so a wheelMask that left the speed unwritten would fail, even for the
        // row with delta 0.
        uint16_t speed = 99;
        EXPECT_EQ(BaseWindow::wheelMask(r.delta, &speed), r.mask) << r.delta;
        EXPECT_EQ(speed, r.speed) << r.delta;
    }
}

TEST_F(RfbWindowsTest, ScrollStepsArePercentsOfAPageAtLeastOneAndClamped)
{
    QWidget window;
    window.resize(100, 100);
    ScrollBar bars;
    bars.setWindow(&window);
    // With a range of 0 to 40 and a page of 10, the highest position is 40 - 10 = 30.
    bars.setHorzRange(0, 40, 10);
    bars.moveRight(5);
    EXPECT_EQ(bars.getHorzPos(), 1) << "5 percent of 10 is 0, raised to 1";
    bars.moveRight(0);
    EXPECT_EQ(bars.getHorzPos(), 11) << "0 steps a page";
    // From 11 the pages lead to 21, then 31 is cut to 30, and the remaining turns stay there.
    for (int i = 0; i < 5; ++i)
        bars.moveRight(0);
    EXPECT_EQ(bars.getHorzPos(), 30) << "the last page shows the end";
    // 30 goes to 20, 10 and 0; the fourth step must not pass the start of the range.
    bars.moveLeft(0);
    bars.moveLeft(0);
    bars.moveLeft(0);
    bars.moveLeft(0);
    EXPECT_EQ(bars.getHorzPos(), 0);
    bars.setVertRange(0, 200, 50);
    bars.moveDown(10);
    EXPECT_EQ(bars.getVertPos(), 5);
    EXPECT_EQ(bars.vertical()->value(), 5);
    // The Qt bar is moved directly here, as a user's drag would, and syncFromBars brings the
    // stored position in line with it. 70 is below the limit of 200 - 50 = 150, so nothing is
    // clamped.
    bars.vertical()->setValue(70);
    bars.syncFromBars();
    EXPECT_EQ(bars.getVertPos(), 70);
}

TEST_F(RfbWindowsTest, DibFrameBufferRefusesOtherMemoryAndConvertsCopies)
{
    DibFrameBuffer dib;
    // The message texts are compared character by character, so a change of wording in the class
    // has to be made here as well.
    EXPECT_EQ(messageOf([&] {
                  Rect r(0, 0, 4, 4);
                  dib.blitToTarget(&r);
              }),
              L"Can't set target DC because it is not initialized a DIB section yet");
    const PixelFormat rgb16 = format565();
    Dimension size(8, 4);
    ASSERT_TRUE(dib.setProperties(&size, &rgb16, nullptr));
    EXPECT_EQ(dib.image().size(), QSize(8, 4));
    EXPECT_EQ(messageOf([&] { dib.setPixelFormat(&rgb16); }),
              L"Wrong: You shouln't use the DibFrameBuffer::setPixelFormat() function.");
    // The 16-bit format was passed to setProperties, yet the buffer keeps its own image format;
    // only the size is taken over.
    EXPECT_TRUE(dib.getPixelFormat() == DibFrameBuffer::imageFormat());
    EXPECT_EQ(dib.getDimension(), size);

    // A 16-bit picture, pure red, lands as opaque red.
    FrameBuffer remote;
    ASSERT_TRUE(remote.setProperties(&size, &rgb16));
    const Rect all = size.getRect();
    remote.fillRect(&all, 0xF800);
    ASSERT_TRUE(dib.copyFrom(&all, &remote, 0, 0));
    // The 5-bit red of 31 must be scaled to the full 255. A plain shift by three bits would end at
    // 248 and fail.
    EXPECT_EQ(dib.image().pixel(3, 2), 0xFFFF0000u);

    // The same format is copied as it stands, made opaque.
    FrameBuffer same;
    PixelFormat local = DibFrameBuffer::imageFormat();
    ASSERT_TRUE(same.setProperties(&size, &local));
    same.fillRect(&all, 0x00123456);
    // The part covers columns 2 to 5 and rows 1 to 2. Pixel (2, 1) is therefore its first one,
    // while (1, 1) lies just outside and must keep the red of the earlier copy.
    const Rect part(2, 1, 6, 3);
    ASSERT_TRUE(dib.copyFrom(&part, &same, 2, 1));
    EXPECT_EQ(dib.image().pixel(2, 1), 0xFF123456u);
    EXPECT_EQ(dib.image().pixel(1, 1), 0xFFFF0000u);

    // Blits draw the picture where asked, straight or smoothly scaled.
    QImage target(16, 8, QImage::Format_RGB32);
    target.fill(Qt::black);
    {
        // The block ends the painter before the target's pixels are read.
        QPainter painter(&target);
        dib.setTargetDC(&painter);
        dib.blitToTarget(&part);
        const Rect destination(8, 0, 16, 8);
        // The whole 8x4 picture fills the 8x8 right half, doubled in height. Target pixel (8, 7)
        // comes from the bottom left corner, far enough from the part for smooth scaling not to
        // mix its colour in.
        dib.stretchBlitToTarget(&destination, &all);
    }
    EXPECT_EQ(target.pixel(3, 2), 0xFF123456u);
    EXPECT_EQ(target.pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(target.pixel(8, 7), 0xFFFF0000u);
}

TEST_F(RfbWindowsTest, MessageWindowRunsPostedMessagesOnItsOwnThread)
{
    struct Handler : WindowMessageHandler
    {
        bool processMessage(unsigned int message, uintptr_t wParam, intptr_t lParam) override
        {
            received.push_back({message, wParam, lParam});
            onThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            return true;
        }
        std::vector<std::tuple<unsigned int, uintptr_t, intptr_t>> received;
        bool onThread = false;
    } handler;
    MessageWindow window;
    EXPECT_EQ(window.getClassName(), QStringLiteral("WindowClass"));
    window.postMessage(1, 0, 0); // before createWindow: dropped
    ASSERT_TRUE(window.createWindow(&handler));
    EXPECT_FALSE(window.createWindow(&handler));
    // The join ensures that the post is complete before the wait begins. The negative lParam shows
    // that its sign survives the trip.
    std::thread poster([&] { window.postMessage(1125, 7, -3); });
    poster.join();
    QElapsedTimer timer;
    timer.start();
    // Delivery needs this thread's event loop, so the loop runs events itself and gives up after
    // five seconds.
    while (handler.received.empty() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(handler.received.size(), 1u);
    EXPECT_EQ(handler.received[0], std::make_tuple(1125u, uintptr_t(7), intptr_t(-3)));
    EXPECT_TRUE(handler.onThread);
    // This message is posted while the window exists, but the window is destroyed before events
    // run again, so the handler must not receive it.
    window.postMessage(2, 0, 0);
    window.destroyWindow();
    QCoreApplication::processEvents();
    EXPECT_EQ(handler.received.size(), 1u);
}

TEST_F(RfbWindowsTest, ClipboardTextGoesWithItsOwnerUnlessReplaced)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    {
        // The inner block matters: the text is withdrawn when the WinClipboard is destroyed at its
        // end.
        WinClipboard mine;
        StringStorage text(L"from the view");
        ASSERT_TRUE(mine.setString(&text));
        StringStorage read;
        ASSERT_TRUE(mine.getString(&read));
        EXPECT_STREQ(read.getString(), L"from the view");
    }
    EXPECT_NE(clipboard->text(), QStringLiteral("from the view"));
    {
        WinClipboard mine;
        StringStorage text(L"mine");
        mine.setString(&text);
        // Once the clipboard holds another text, destroying the WinClipboard must leave that text
        // in place.
        clipboard->setText(QStringLiteral("someone else's"));
    }
    EXPECT_EQ(clipboard->text(), QStringLiteral("someone else's"));
}
