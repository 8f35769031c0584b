/*
 * Checks what the display code reports against real X servers: monitors, pixel format, compositing
 * state, window titles and pointer position. Every test but the one about a missing server starts
 * a private server, connects by its name, brings it into a known state and reads that state back
 * through the code under test. Where a test sends raw requests on one connection and reads on
 * another, roundTrip must come between them, since the server keeps no order across connections.
 */
#include "MonitorOwner.h"
#include "PrivateXServer.h"

#include "platform/Screen.h"
#include "platform/WinCursor.h"
#include "platform/WinEnvironment.h"
#include "platform/WindowFinder.h"
#include "platform/WindowsDisplays.h"
#include "platform/XConnection.h"


#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Replies from xcb are allocated with malloc and belong to the caller, so free is the deleter.
// Being a function pointer type, it has to be passed each time an XReply is built.
template <typename T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

// Returns once the server has handled every request sent before.
void roundTrip(xcb_connection_t *c)
{
    // The server handles the requests of one connection in order, so the answer to this query,
    // whose content is ignored, shows that the earlier ones are done. A flush alone would only
    // send them.
    XReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
}

} // namespace

TEST(WindowsDisplays, ListsTheRandrMonitorsAndRefreshesAfterThreeSeconds)
{
    PrivateXServer xvfb;
    const std::string failure = xvfb.start();
    ASSERT_EQ(failure, "");
    MonitorOwner owner(xvfb.name());
    ASSERT_TRUE(owner.set({{"LEFT", 0, 0, 600, 768, true},
                                       {"RIGHT", 600, 100, 424, 500, false}}));

    // The clock is a variable captured by reference, so the test moves time forward without
    // sleeping.
    uint64_t now = 1000;
    WindowsDisplays displays(xvfb.name(), [&now] { return now; });
    std::vector<ScreenRect> rects;
    displays.getDisplaysCoords(&rects);
    // Monitors are set as position and size, but a ScreenRect holds left, top, right and bottom:
    // the right monitor ends at 600 + 424 = 1024 and 100 + 500 = 600.
    const std::vector<ScreenRect> both = {{0, 0, 600, 768}, {600, 100, 1024, 600}};
    EXPECT_EQ(rects, both);

    ScreenRect rect{1, 1, 1, 1};
    // Numbers count from 1 in list order. For 0 and for numbers past the end the rectangle must be
    // reset to the default one, not keep the result of the call before.
    const struct {
        unsigned char number;
        ScreenRect expected;
    } numbers[] = {{1, both[0]}, {2, both[1]}, {0, ScreenRect()}, {3, ScreenRect()},
                   {255, ScreenRect()}};
    for (const auto &n : numbers) {
        displays.getDisplayCoordinates(n.number, &rect);
        EXPECT_EQ(rect, n.expected) << int(n.number);
    }
    EXPECT_EQ(Screen(xvfb.name()).getMonitorCount(), 2);

    // Within 3000 ms the list is not read again; after them it is.
    owner.remove("RIGHT");
    // The list was read at 1000. At 3999 it is 2999 ms old and still shows the removed monitor;
    // one more millisecond makes it 3000 and forces a new read.
    now += 2999;
    displays.getDisplaysCoords(&rects);
    EXPECT_EQ(rects.size(), 2u);
    now += 1;
    displays.getDisplaysCoords(&rects);
    EXPECT_EQ(rects, std::vector<ScreenRect>({{0, 0, 600, 768}}));
}

TEST(WindowsDisplays, WithoutRandrTheScreenIsOneDisplay)
{
    PrivateXServer xvfb;
    // With the extension switched off there are no monitors to ask for, so the expected rectangle
    // is the whole 800x600 screen.
    const std::string failure = xvfb.start("800x600x24", {"-extension", "RANDR"});
    ASSERT_EQ(failure, "");
    WindowsDisplays displays(xvfb.name());
    std::vector<ScreenRect> rects;
    displays.getDisplaysCoords(&rects);
    EXPECT_EQ(rects, std::vector<ScreenRect>({{0, 0, 800, 600}}));
}

TEST(WindowsDisplays, AMissingServerIsAnErrorNamingTheDisplay)
{
    // A display number that the private servers of parallel tests never reach: the number of a
    // server stopped here could be taken again at once by another test's Xvfb.
    const std::string name = ":64999";
    // Construction stands outside the try block because it must succeed without a server; the
    // error comes with the first query. Screen, in contrast, throws from its constructor.
    WindowsDisplays displays(name);
    std::vector<ScreenRect> rects;
    try {
        displays.getDisplaysCoords(&rects);
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("\"" + name + "\""), std::string::npos) << e.what();
    }
    EXPECT_THROW(Screen{name}, std::runtime_error);
    EXPECT_THROW(WinEnvironment::isAeroOn(name), std::runtime_error);
}

TEST(Screen, PixelFormatAndRectangleComeFromTheRootVisual)
{
    // The format lists bits per pixel, depth, the three maxima, the three shifts and the byte
    // order. Depth and pixel size differ: depth 24 is stored in 32 bits and depth 15 in 16. At
    // depth 16 the 5 blue bits lie lowest, 6 green bits start at 5 and 5 red bits at 11, hence the
    // maxima 31, 63 and 31.
    const struct {
        const char *screen;
        ScreenPixelFormat format;
        ScreenRect rect;
    } cases[] = {
        {"1024x768x24", {32, 24, 255, 255, 255, 16, 8, 0, false}, {0, 0, 1024, 768}},
        {"640x480x16", {16, 16, 31, 63, 31, 11, 5, 0, false}, {0, 0, 640, 480}},
        {"320x200x15", {16, 15, 31, 31, 31, 10, 5, 0, false}, {0, 0, 320, 200}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.screen);
        PrivateXServer xvfb;
        const std::string failure = xvfb.start(c.screen);
        ASSERT_EQ(failure, "");
        Screen screen(xvfb.name());
        const ScreenPixelFormat &pf = screen.getPixelFormat();
        EXPECT_EQ(pf.bitsPerPixel, c.format.bitsPerPixel);
        EXPECT_EQ(pf.colorDepth, c.format.colorDepth);
        EXPECT_EQ(pf.redMax, c.format.redMax);
        EXPECT_EQ(pf.greenMax, c.format.greenMax);
        EXPECT_EQ(pf.blueMax, c.format.blueMax);
        EXPECT_EQ(pf.redShift, c.format.redShift);
        EXPECT_EQ(pf.greenShift, c.format.greenShift);
        EXPECT_EQ(pf.blueShift, c.format.blueShift);
        EXPECT_EQ(pf.bigEndian, c.format.bigEndian);
        EXPECT_EQ(screen.getDesktopRect(), c.rect);
        int width = 0, height = 0;
        screen.getDesktopDimension(&width, &height);
        EXPECT_EQ(width, c.rect.width());
        EXPECT_EQ(height, c.rect.height());
        EXPECT_EQ(screen.getMonitorCount(), 1);
    }
}

TEST(WinEnvironment, AeroIsOnWhileAClientOwnsTheCompositingSelection)
{
    PrivateXServer xvfb;
    const std::string failure = xvfb.start();
    ASSERT_EQ(failure, "");
    EXPECT_FALSE(WinEnvironment::isAeroOn(xvfb.name()));
    {
        // A stand-in compositing manager: a window of its own owning _NET_WM_CM_S0.
        XConnection manager(xvfb.name());
        xcb_connection_t *c = manager.get();
        const xcb_window_t window = xcb_generate_id(c);
        // A selection needs an owner window, but this one is never shown, so a 1x1 input-only
        // window is enough. It goes away with the manager's connection, and the server then clears
        // the selection.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, manager.screen()->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        // Another screen's selection says nothing about screen 0.
        xcb_set_selection_owner(c, window, manager.internAtom("_NET_WM_CM_S1"), XCB_CURRENT_TIME);
        roundTrip(c);
        EXPECT_FALSE(WinEnvironment::isAeroOn(xvfb.name()));
        xcb_set_selection_owner(c, window, manager.internAtom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
        // isAeroOn is given only the display name and not this connection, so the ownership change
        // must have reached the server before the call.
        roundTrip(c);
        EXPECT_TRUE(WinEnvironment::isAeroOn(xvfb.name()));
    }
    // The manager is gone, and with it the selection.
    EXPECT_FALSE(WinEnvironment::isAeroOn(xvfb.name()));
}

namespace {

// Creates a 50x50 child of the parent; a null title leaves that property unset. The requests may
// still be queued on return, so the caller needs a roundTrip before another connection looks for
// the window.
xcb_window_t makeWindow(const XConnection &x, xcb_window_t parent, const char *wmName,
                        const char *netWmName, bool map)
{
    xcb_connection_t *c = x.get();
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, parent, 10, 10, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (wmName)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                            8, static_cast<uint32_t>(strlen(wmName)), wmName);
    if (netWmName)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, x.internAtom("_NET_WM_NAME"),
                            x.internAtom("UTF8_STRING"), 8,
                            static_cast<uint32_t>(strlen(netWmName)), netWmName);
    if (map)
        xcb_map_window(c, window);
    return window;
}

} // namespace

TEST(WindowFinder, FindsTheFirstViewableTopLevelWindowByTitle)
{
    PrivateXServer xvfb;
    const std::string failure = xvfb.start();
    ASSERT_EQ(failure, "");
    XConnection x(xvfb.name());
    const xcb_window_t root = x.screen()->root;
    // Created first and also matching "privileged", but never mapped, so the search must pass over
    // it and return the later prompt window.
    makeWindow(x, root, "Hidden Privileged Prompt", nullptr, false);
    const xcb_window_t shell = makeWindow(x, root, "Terminal - ROOT Shell", nullptr, true);
    // With both titles set only _NET_WM_NAME counts, which is why "legacy" finds nothing below.
    const xcb_window_t prompt = makeWindow(x, root, "legacy name", "Privileged Prompt 中文", true);
    // A frame as a window manager makes it: no title of its own, the client inside.
    const xcb_window_t frame = makeWindow(x, root, nullptr, nullptr, true);
    makeWindow(x, frame, "Framed Dialog", nullptr, true);
    roundTrip(x.get());

    XConnection finder(xvfb.name());
    // Matching takes any part of the title and ignores case. A title found on the inner client
    // yields the frame, because the result is a top-level window.
    const struct {
        const char *text;
        xcb_window_t expected;
    } cases[] = {
        {"root shell", shell},
        {"privileged", prompt},
        {"中文", prompt},
        {"legacy", XCB_WINDOW_NONE},
        {"FRAMED dialog", frame},
        {"no such title", XCB_WINDOW_NONE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WindowFinder::findFirstWindowByName(finder, c.text), c.expected) << c.text;
}

TEST(WinCursor, ReportsThePointerPosition)
{
    PrivateXServer xvfb;
    const std::string failure = xvfb.start();
    ASSERT_EQ(failure, "");
    XConnection mover(xvfb.name());
    XConnection reader(xvfb.name());
    // The points include the first and the last pixel of a 1024x768 screen.
    for (const auto &p : {std::make_pair(123, 456), std::make_pair(0, 0),
                          std::make_pair(1023, 767)}) {
        // With no source window the move is unconditional, and the coordinates are relative to the
        // root window.
        xcb_warp_pointer(mover.get(), XCB_WINDOW_NONE, mover.screen()->root, 0, 0, 0, 0,
                         static_cast<int16_t>(p.first), static_cast<int16_t>(p.second));
        roundTrip(mover.get());
        // Starting at -1 keeps untouched outputs from passing for the point 0, 0.
        int x = -1, y = -1;
        ASSERT_TRUE(WinCursor::getCursorPos(reader, &x, &y));
        EXPECT_EQ(x, p.first);
        EXPECT_EQ(y, p.second);
    }
}
