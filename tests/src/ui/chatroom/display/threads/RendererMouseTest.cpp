#include "src/ui/chatroom/display/DisplayTestSupport.h"

#include <QThread>

#include <atomic>
#include <thread>

namespace {

// The native video and desktop windows report mouse moves on their own threads: the callback
// only queues the point, and the toolbar logic runs on the GUI thread with the latest point.
TEST_F(DisplayPanelTest, RendererMouseMovesReachTheToolbarOnlyOnTheGuiThread)
{
    m_room->show();
    m_panel->CloseFullWindows(true);
    button("btnDesktopMax")->click();
    PanelShareView *view = m_panel->shareView();
    QWidget *bar = part<QWidget>("widBar");
    ManualTimer *fade = timer("toolBarFade");

    QList<QPoint> seen;
    bool offGuiThread = false;
    QObject::connect(view, &PanelShareView::sigToolBarAutoHide, [&](const QPoint &p) {
        offGuiThread = offGuiThread || QThread::currentThread() != qApp->thread();
        seen << p;
    });

    // A burst from two threads; the last point lies below the toolbar's band.
    const QPoint below = view->mapToGlobal(QPoint(bar->x() + bar->width() / 2, bar->height() + 40));
    std::atomic<int> calls{0};
    auto burst = [&](int offset) {
        for (int i = 0; i < 500; ++i) {
            PanelShareView::onRendererMouseMove(below.x() + offset, i);
            ++calls;
        }
    };
    std::thread first(burst, 1), second(burst, 2);
    first.join();
    second.join();
    PanelShareView::onRendererMouseMove(below.x(), below.y());
    EXPECT_EQ(calls, 1000);
    EXPECT_TRUE(seen.isEmpty()) << "handled before the GUI thread took it";
    EXPECT_FALSE(fade->isActive());

    QCoreApplication::processEvents();
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_FALSE(offGuiThread);
    EXPECT_LE(seen.size(), 3); // the bursts were handed over together, not point by point
    EXPECT_EQ(seen.last(), view->mapFromGlobal(below));
    EXPECT_TRUE(fade->isActive()); // the toolbar starts sliding away

    // After the view has gone, a late callback does nothing.
    seen.clear();
    m_room.reset();
    std::thread late([] { PanelShareView::onRendererMouseMove(1, 1); });
    late.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.isEmpty());
}

} // namespace
