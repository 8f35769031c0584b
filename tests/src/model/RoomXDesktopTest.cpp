// Kit headers first: Qt's keyword macros would break them.
#include "tests/src/model/RoomClient.h"

#include "rfb/desktop/ApplicationDesktopFactory.h"
#include "tests/platform/PrivateXServer.h"
#include "tests/rfb/desktop/CaptureXClient.h"
#include "tests/rfb/desktop/TestXClient.h"
#include "tests/src/model/HeadlessDesktopView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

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

    // The view's picture equals the X screen (the colour bytes of each pixel) inside |area|
    // (the whole screen when empty), outside the cursor's box.
    static bool viewShowsScreen(HeadlessDesktopView *view, CaptureXClient *x,
                                bool describe = false, Rect area = Rect())
    {
        int width = 0, height = 0, bpp = 0;
        const std::vector<uint8_t> root = x->rootImage(&width, &height, &bpp);
        if (root.empty() || bpp != 4)
            return false;
        if (area.isEmpty())
            area.setRect(0, 0, width, height);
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
        for (int row = area.top; row < area.bottom; ++row) {
            for (int column = area.left; column < area.right; ++column) {
                if (inCursorBox(column, row))
                    continue;
                const int i = row * width + column;
                const uint32_t p = pixels[i];
                const uint8_t red = static_cast<uint8_t>((p >> pf.redShift) & pf.redMax);
                const uint8_t green = static_cast<uint8_t>((p >> pf.greenShift) & pf.greenMax);
                const uint8_t blue = static_cast<uint8_t>((p >> pf.blueShift) & pf.blueMax);
                const uint8_t *r = &root[static_cast<size_t>(i) * 4];
                if (blue != r[0] || green != r[1] || red != r[2]) {
                    if (describe)
                        ADD_FAILURE() << "first difference at " << column << "," << row;
                    return false;
                }
            }
        }
        return true;
    }

    // A sharer whose desktop is the X screen of |display|, and a viewer with headless views.
    struct Members {
        Members(const TestbedInfo &info, const std::string &display, const std::string &sharerName,
                const std::string &viewerName)
            : desktops(display), sharer(info, sharerName), viewer(info, viewerName)
        {
            sharer.configure = [this](RoomOptions &o) { o.desktopFactory = &desktops; };
            viewer.configure = [this](RoomOptions &o) { o.views = &views; };
        }
        ChatroomMember *viewersModel() const
        {
            return viewer.room()->member(QString::fromStdString(sharer.user()));
        }

        ApplicationDesktopFactory desktops;
        HeadlessViews views;
        RoomClient sharer, viewer;
    };

    // Both log in and enter a fresh room, where the sharer turns sharing on: the view that the
    // viewer's model made for it, or null.
    HeadlessDesktopView *startSharing(Members *m)
    {
        const QString roomId = freshRoom();
        if (!m->sharer.login() || !m->viewer.login() || !m->sharer.enter(roomId)
            || !m->viewer.enter(roomId) || !waitFor([m] { return m->viewersModel(); })) {
            ADD_FAILURE() << "logins and entries";
            return nullptr;
        }
        ChatroomMe *me = m->sharer.room()->me();
        me->slotTurnDesktopShareOn(true);
        const QString jid = m->sharer.jid();
        if (!me->sharing() || !waitFor([m, jid] { return m->views.made.contains(jid); })) {
            ADD_FAILURE() << "sharing on";
            return nullptr;
        }
        return m->views.made.value(jid);
    }
    // The sharer turns sharing off: true once the viewer's model has let its view go.
    static bool stopSharing(Members *m)
    {
        m->sharer.room()->me()->slotTurnDesktopShareOn(false);
        ChatroomMember *model = m->viewersModel();
        return waitFor([model] { return !model->desktopShared() && !model->desktopView(); });
    }

    // What an X client received, one line per key or button event: "key down b",
    // "button up 1 at 300,200".
    static std::vector<std::string> described(const std::vector<TestXClient::Event> &events)
    {
        std::vector<std::string> lines;
        for (const TestXClient::Event &e : events) {
            switch (e.kind) {
            case TestXClient::Event::KEY_PRESS:
            case TestXClient::Event::KEY_RELEASE:
                lines.push_back(std::string("key ")
                                + (e.kind == TestXClient::Event::KEY_PRESS ? "down " : "up ")
                                + static_cast<char>(e.baseKeySym));
                break;
            case TestXClient::Event::BUTTON_PRESS:
            case TestXClient::Event::BUTTON_RELEASE:
                lines.push_back(
                    std::string("button ")
                    + (e.kind == TestXClient::Event::BUTTON_PRESS ? "down " : "up ")
                    + std::to_string(e.button) + " at " + std::to_string(e.x) + ","
                    + std::to_string(e.y));
                break;
            }
        }
        return lines;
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

    Members m(m_info, server.name(), "user79", "user80");
    HeadlessDesktopView *view = startSharing(&m);
    ASSERT_TRUE(view);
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

    EXPECT_TRUE(stopSharing(&m));
}

// The sharer lets its viewers control: the viewer member's keys and clicks, sent through the
// view its model made, reach an ordinary X client on the shared screen (the window under the
// pointer, with the keyboard focus). Before the grant and after its withdrawal none arrive.
TEST_F(RoomXDesktopTest, GrantedKeysAndClicksReachAnXClientOnTheSharedScreen)
{
    PrivateXServer server;
    const std::string error = server.start("640x480x24");
    ASSERT_TRUE(error.empty()) << error;
    TestXClient recorder(server.name()); // a window over the whole screen
    ASSERT_TRUE(recorder.isOpen());
    CaptureXClient x(server.name());
    ASSERT_TRUE(x.ok());
    // A small window above the recorder's, away from every click, whose new pictures tell
    // that the sharer has read what the viewer sent before them.
    const Rect markArea(0, 0, 64, 64);
    CaptureXClient::Window mark = x.createWindow(0, 0, 64, 64, 0x0000FF);
    x.sync();

    Members m(m_info, server.name(), "user90", "user96");
    HeadlessDesktopView *view = startSharing(&m);
    ASSERT_TRUE(view);
    ChatroomMe *me = m.sharer.room()->me();
    auto showsMark = [&] { return viewShowsScreen(view, &x, false, markArea); };
    ASSERT_TRUE(waitFor(showsMark, 60000)) << "first picture";

    // Two new pictures of the mark shown one after the other: the second answers a request
    // that the viewer sent after everything before the first.
    unsigned int seed = 1;
    auto roundTrip = [&] {
        for (int i = 0; i < 2; ++i) {
            x.putNoise(mark, 0, 0, 64, 64, seed++);
            x.sync();
            if (!waitFor(showsMark, 30000))
                return false;
        }
        return true;
    };
    auto click = [&](int px, int py) {
        view->pointer(px, py, 1);
        view->pointer(px, py, 0);
    };
    // Types the marker key and returns what the recorder received before its release; the
    // GUI thread runs on meanwhile.
    auto receivedUpTo = [&](char marker) {
        view->key(static_cast<uint32_t>(marker));
        std::future<std::vector<TestXClient::Event>> events =
            std::async(std::launch::async, [&recorder, marker] {
                return recorder.eventsUntilRelease(static_cast<uint32_t>(marker), 90000);
            });
        waitFor([&] {
            return events.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }, 120000);
        return described(events.get());
    };

    view->key('a');
    click(200, 150);
    ASSERT_TRUE(roundTrip()) << "before the grant";

    me->slotTurnDesktopControlOn(true);
    view->key('b');
    click(300, 200);
    EXPECT_EQ((std::vector<std::string>{"key down b", "key up b", "button down 1 at 300,200",
                                        "button up 1 at 300,200", "key down m"}),
              receivedUpTo('m'));

    me->slotTurnDesktopControlOn(false);
    view->key('c');
    click(400, 300);
    ASSERT_TRUE(roundTrip()) << "after the withdrawal";
    me->slotTurnDesktopControlOn(true);
    EXPECT_EQ(std::vector<std::string>{"key down n"}, receivedUpTo('n'));
    EXPECT_TRUE(recorder.keysDown().empty());
    EXPECT_TRUE(stopSharing(&m));
}

} // namespace
