#include "platform/IdleWatcher.h"
#include "PrivateXServer.h"
#include "support/RequirePeer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// A short period keeps the test quick; the logic is the same at one second.
const int PeriodMs = 50;

template <class Pred>
bool waitUntil(Pred done, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// A watcher on a private X server, running on a thread of its own, and a second connection
// that plays the user through XTest.
class IdleWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string error = m_xvfb.start();
        VELMAR_REQUIRE_PEER(error.empty(), error.c_str());
        m_user = XOpenDisplay(m_xvfb.name().c_str());
        ASSERT_NE(m_user, nullptr);
        m_watcher.reset(new IdleWatcher(
            m_xvfb.name(), {[this] { ++m_activity; }, [this] { ++m_hotkeys; }}, PeriodMs));
        std::string openError;
        ASSERT_TRUE(m_watcher->open(&openError)) << openError;
        EXPECT_TRUE(m_watcher->hotkeyGrabbed());
        m_thread = std::thread([this] { m_watcher->run(); });
    }

    void TearDown() override
    {
        if (m_watcher) {
            m_watcher->stop();
            if (m_thread.joinable())
                m_thread.join();
        }
        if (m_user)
            XCloseDisplay(m_user);
    }

    // Waits for two queries in a row that saw no input.
    void settle()
    {
        int quiet = -1;
        int seen = m_activity;
        ASSERT_TRUE(waitUntil([&] {
            const int now = m_watcher->queries();
            if (m_activity != seen) {
                seen = m_activity;
                quiet = -1;
            }
            if (quiet < 0)
                quiet = now;
            return now >= quiet + 2;
        }));
    }

    void key(KeySym symbol, bool press)
    {
        XTestFakeKeyEvent(m_user, XKeysymToKeycode(m_user, symbol), press, CurrentTime);
        XFlush(m_user);
    }

    PrivateXServer m_xvfb;
    Display *m_user = nullptr;
    std::unique_ptr<IdleWatcher> m_watcher;
    std::thread m_thread;
    std::atomic<int> m_activity{0};
    std::atomic<int> m_hotkeys{0};
};

TEST_F(IdleWatcherTest, KeysAndRelativeAndAbsoluteMovesAreActivity)
{
    struct Case {
        const char *name;
        std::function<void(Display *)> input;
    };
    const Case cases[] = {
        {"key", [](Display *d) {
             XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_b), True, CurrentTime);
             XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_b), False, CurrentTime);
         }},
        {"relative move", [](Display *d) { XTestFakeRelativeMotionEvent(d, 7, 5, CurrentTime); }},
        {"absolute move", [](Display *d) { XTestFakeMotionEvent(d, 0, 300, 200, CurrentTime); }},
        {"button", [](Display *d) {
             XTestFakeButtonEvent(d, 1, True, CurrentTime);
             XTestFakeButtonEvent(d, 1, False, CurrentTime);
         }},
    };
    for (const Case &c : cases) {
        settle();
        const int before = m_activity;
        // Nothing happens without input, however long the watcher polls.
        const int queries = m_watcher->queries();
        ASSERT_TRUE(waitUntil([&] { return m_watcher->queries() >= queries + 3; }));
        EXPECT_EQ(m_activity, before) << c.name;
        c.input(m_user);
        XFlush(m_user);
        EXPECT_TRUE(waitUntil([&] { return m_activity > before; })) << c.name;
    }
    EXPECT_EQ(m_hotkeys, 0);
}

// On a busy machine the query after an input can wait long for the server. An input that
// came right after one answer is still reported, however late the next answer comes.
TEST_F(IdleWatcherTest, AnInputIsReportedWhenTheNextQueryWaitsLongForTheServer)
{
    const pid_t server = static_cast<pid_t>(m_xvfb.pid());
    ASSERT_GT(server, 0);
    for (int round = 1; round <= 3; ++round) {
        settle();
        const int before = m_activity;
        const int queries = m_watcher->queries();
        ASSERT_TRUE(waitUntil([&] { return m_watcher->queries() > queries; }, 1000));
        XTestFakeKeyEvent(m_user, XKeysymToKeycode(m_user, XK_b), True, CurrentTime);
        XTestFakeKeyEvent(m_user, XKeysymToKeycode(m_user, XK_b), False, CurrentTime);
        XSync(m_user, False); // the server has stamped the key
        // The server stalls over the next query; the stall's length only makes the late
        // answer likely, the outcome does not depend on it.
        ASSERT_EQ(::kill(server, SIGSTOP), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(4 * PeriodMs));
        ASSERT_EQ(::kill(server, SIGCONT), 0);
        ASSERT_TRUE(waitUntil([&] { return m_activity > before; })) << "round " << round;
        // Reported once, not again at the queries after.
        const int reported = m_watcher->queries();
        ASSERT_TRUE(waitUntil([&] { return m_watcher->queries() >= reported + 3; }));
        EXPECT_EQ(m_activity, before + 1) << "round " << round;
    }
}

// The hotkey goes to the watcher, never to the window that has the focus; other keys and
// the hotkey's letter without both modifiers still reach that window.
TEST_F(IdleWatcherTest, TheHotkeyNeverReachesTheFocusedWindow)
{
    const Window edit = XCreateSimpleWindow(m_user, DefaultRootWindow(m_user), 0, 0, 200, 40, 0,
                                            0, 0xffffff);
    XSelectInput(m_user, edit, KeyPressMask | ExposureMask);
    XMapWindow(m_user, edit);
    XSync(m_user, False);
    XSetInputFocus(m_user, edit, RevertToParent, CurrentTime);
    XSync(m_user, False);

    auto type = [&](std::initializer_list<KeySym> held, KeySym symbol) {
        for (KeySym h : held)
            key(h, true);
        key(symbol, true);
        key(symbol, false);
        for (KeySym h : held)
            key(h, false);
    };
    type({XK_Control_L, XK_Shift_L}, XK_a);
    type({XK_Control_L, XK_Shift_L}, XK_a);
    type({XK_Shift_L}, XK_a);
    type({XK_Control_L}, XK_a);
    type({}, XK_b);
    ASSERT_TRUE(waitUntil([&] { return m_hotkeys == 2; }));

    // Every key press the window got, up to the last one typed.
    const KeyCode a = XKeysymToKeycode(m_user, XK_a);
    const KeyCode b = XKeysymToKeycode(m_user, XK_b);
    int aPresses = 0;
    bool sawB = false;
    bool aWithBoth = false;
    while (!sawB && waitUntil([&] { return XPending(m_user) > 0; }, 5000)) {
        XEvent event;
        XNextEvent(m_user, &event);
        if (event.type != KeyPress)
            continue;
        if (event.xkey.keycode == a) {
            ++aPresses;
            aWithBoth |= (event.xkey.state & (ControlMask | ShiftMask)) == (ControlMask | ShiftMask);
        }
        sawB |= event.xkey.keycode == b;
    }
    EXPECT_TRUE(sawB);
    EXPECT_EQ(aPresses, 2); // Shift+A and Ctrl+A
    EXPECT_FALSE(aWithBoth);
    EXPECT_EQ(m_hotkeys, 2);
}

TEST(IdleWatcher, StopsBeforeAndWhileRunningAndFailsOnAMissingDisplay)
{
    PrivateXServer xvfb;
    const std::string error = xvfb.start();
    VELMAR_REQUIRE_PEER(error.empty(), error.c_str());
    {
        // A stop before the loop starts still ends it.
        IdleWatcher watcher(xvfb.name(), {}, 10000);
        ASSERT_TRUE(watcher.open());
        watcher.stop();
        std::thread thread([&] { watcher.run(); });
        thread.join();
    }
    {
        // A long period does not delay the stop.
        IdleWatcher watcher(xvfb.name(), {}, 60000);
        ASSERT_TRUE(watcher.open());
        std::thread thread([&] { watcher.run(); });
        ASSERT_TRUE(waitUntil([&] { return watcher.queries() == 1; }));
        const auto start = std::chrono::steady_clock::now();
        watcher.stop();
        thread.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    IdleWatcher missing(":64999", {});
    std::string reason;
    EXPECT_FALSE(missing.open(&reason));
    EXPECT_NE(reason.find(":64999"), std::string::npos) << reason;
    missing.run(); // returns at once
}

} // namespace
