// Kit headers first: Qt's keyword macros would break them.
#include "tests/src/model/RoomClient.h"

#include "rfb/desktop/ApplicationDesktopFactory.h"
#include "tests/platform/PrivateXServer.h"
#include "tests/rfb/desktop/CaptureXClient.h"
#include "tests/src/model/HeadlessDesktopView.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using testing_support::TestbedInfo;

// A member shares its real X screen (a private Xvfb): what other clients draw there, a mapped
// window and its move, reach another member's viewer through a tunnel of the testbed,
// pixel for pixel.
class RoomXDesktopTest : public ::testing::Test
{
protected:
    void SetUp() override { REQUIRE_TESTBED(m_info); }

    QString freshRoom() const
    {
        static int count = 0;
        return QString("xdesk%1x%2").arg(QCoreApplication::applicationPid()).arg(++count);
    }

    // Where the pointer rests during the test, and the box around it that the viewer paints
    // its copy of the cursor into (the X server leaves the cursor out of its images).
    static constexpr int kPointerX = 600, kPointerY = 440;
    static bool inCursorBox(int x, int y)
    {
        return x >= kPointerX - 40 && y >= kPointerY - 40 && x < kPointerX + 40
               && y < kPointerY + 40;
    }

    // The view's picture equals the X screen (the colour bytes of each pixel) outside the
    // cursor's box.
    static bool viewShowsScreen(HeadlessDesktopView *view, CaptureXClient *x,
                                bool describe = false)
    {
        int width = 0, height = 0, bpp = 0;
        const std::vector<uint8_t> root = x->rootImage(&width, &height, &bpp);
        if (root.empty() || bpp != 4)
            return false;
        std::lock_guard<std::mutex> lock(view->recorder.mutex);
        const FrameBuffer &fb = view->recorder.view;
        const Dimension size = fb.getDimension();
        const PixelFormat pf = fb.getPixelFormat();
        if (size.width != width || size.height != height || pf.bitsPerPixel != 32) {
            if (describe)
                ADD_FAILURE() << "screen " << width << "x" << height << ", view " << size.width
                              << "x" << size.height << " at " << pf.bitsPerPixel << " bits";
            return false;
        }
        const uint32_t *pixels = static_cast<const uint32_t *>(fb.getBuffer());
        for (int i = 0; i < width * height; ++i) {
            if (inCursorBox(i % width, i / width))
                continue;
            const uint32_t p = pixels[i];
            const uint8_t red = static_cast<uint8_t>((p >> pf.redShift) & pf.redMax);
            const uint8_t green = static_cast<uint8_t>((p >> pf.greenShift) & pf.greenMax);
            const uint8_t blue = static_cast<uint8_t>((p >> pf.blueShift) & pf.blueMax);
            const uint8_t *r = &root[static_cast<size_t>(i) * 4];
            if (blue != r[0] || green != r[1] || red != r[2]) {
                if (describe)
                    ADD_FAILURE() << "first difference at " << i % width << "," << i / width;
                return false;
            }
        }
        return true;
    }

    TestbedInfo m_info;
};

TEST_F(RoomXDesktopTest, TheSharedXScreenReachesTheViewerExactly)
{
    PrivateXServer server;
    const std::string error = server.start("640x480x24");
    ASSERT_TRUE(error.empty()) << error;
    CaptureXClient x(server.name());
    ASSERT_TRUE(x.ok());
    x.warpPointer(kPointerX, kPointerY);
    x.sync();

    ApplicationDesktopFactory desktops(server.name());
    HeadlessViews views;
    RoomClient sharer(m_info, "user79"), viewer(m_info, "user80");
    sharer.configure = [&](RoomOptions &o) { o.desktopFactory = &desktops; };
    viewer.configure = [&](RoomOptions &o) { o.views = &views; };
    ASSERT_TRUE(sharer.login() && viewer.login());
    const QString roomId = freshRoom();
    ASSERT_TRUE(sharer.enter(roomId) && viewer.enter(roomId));
    ASSERT_TRUE(waitFor([&] { return viewer.room()->member("user79") != nullptr; }));

    sharer.room()->me()->slotTurnDesktopShareOn(true);
    ASSERT_TRUE(sharer.room()->me()->sharing());
    ASSERT_TRUE(waitFor([&] { return views.made.contains(sharer.jid()); }));
    HeadlessDesktopView *view = views.made.value(sharer.jid());
    auto shows = [&] { return viewShowsScreen(view, &x); };
    auto why = [&] { return viewShowsScreen(view, &x, true) ? "" : "see above"; };
    ASSERT_TRUE(waitFor(shows, 60000)) << "first picture" << why();

    x.fill(10, 20, 300, 200, 0x123456);
    x.putNoise(x.root(), 400, 100, 200, 180, 7);
    x.sync();
    ASSERT_TRUE(waitFor(shows, 30000)) << "fills and image" << why();

    CaptureXClient::Window window = x.createWindow(100, 250, 200, 150, 0x00FF00);
    x.sync();
    x.putNoise(window, 0, 0, 200, 150, 11);
    x.sync();
    ASSERT_TRUE(waitFor(shows, 30000)) << "mapped window" << why();
    x.moveWindow(window, 380, 300);
    x.sync();
    ASSERT_TRUE(waitFor(shows, 30000)) << "moved window" << why();

    sharer.room()->me()->slotTurnDesktopShareOn(false);
    ChatroomMember *model = viewer.room()->member("user79");
    EXPECT_TRUE(waitFor([&] { return !model->desktopShared() && !model->desktopView(); }));
}

} // namespace
