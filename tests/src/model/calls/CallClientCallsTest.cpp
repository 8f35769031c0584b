// Kit headers first: Qt's keyword macros would break them.
#include "kit/media/mediaengine.h"
#include "kit/p2p/callsessionclient.h"
#include "kit/xmpp/jid.h"
#include "tests/kit/media/mediaprobes.h"
#include "tests/kit/p2p/testbedinfo.h"
#include "tests/support/GLibQuarkBlock.h"
#include "tests/support/PrivatePulseAudio.h"
#include "tests/vncjingle/tunnelpeer.h"

#include "model/CallClientCalls.h"

#include "tests/platform/PrivateXServer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Two members' calls over their call clients and media engines on the test devices: the
// connection reports name the member by nick, each member's picture gets a window in the
// display area that follows the member's video state and the area's layout, the local preview
// sits in the lower right third, and the windows move into a new parent.
namespace {

using media_probes::WaitFor;

const bool kQuarkBlockIgnored = testing_support::IgnoreGLibQuarkBlock();

// The room's mouse callback: the last point a video window reported.
std::mutex g_pointMutex;
std::pair<int, int> g_lastPoint{-1, -1};

void RecordPoint(int x, int y)
{
    std::lock_guard<std::mutex> lock(g_pointMutex);
    g_lastPoint = {x, y};
}

std::pair<int, int> lastPoint()
{
    std::lock_guard<std::mutex> lock(g_pointMutex);
    return g_lastPoint;
}

struct Geometry {
    xcb_window_t parent = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool mapped = false;
    bool operator==(const Geometry &o) const
    {
        return parent == o.parent && x == o.x && y == o.y && width == o.width
               && height == o.height && mapped == o.mapped;
    }
};

std::ostream &operator<<(std::ostream &out, const Geometry &g)
{
    return out << "parent " << g.parent << " at " << g.x << "," << g.y << " " << g.width << "x"
               << g.height << (g.mapped ? " mapped" : " unmapped");
}

class CallClientCallsTest : public ::testing::Test
{
protected:
    struct Side {
        std::unique_ptr<TunnelPeer> peer;
        std::unique_ptr<RoomCalls> calls; // the peer's signalling thread
        std::mutex mutex;
        std::vector<std::string> reports; // "nick connected"
        CallClientCalls *ours() { return static_cast<CallClientCalls *>(calls.get()); }
        template <class R, class F>
        R on(F f)
        {
            return peer->On<R>(f);
        }
    };

    CallClientCallsTest() : m_pulse({"speaker"}) {}

    void SetUp() override
    {
        ASSERT_TRUE(kQuarkBlockIgnored);
        REQUIRE_TESTBED(m_info);
        ASSERT_TRUE(m_pulse.ready()) << m_pulse.log();
        VELMAR_REQUIRE_PEER(m_x.start("1280x1024x24").empty(), "Xvfb did not start");
        const char *old = getenv("DISPLAY");
        m_oldDisplay = old ? old : "";
        setenv("DISPLAY", m_x.name().c_str(), 1);
        m_conn = xcb_connect(m_x.name().c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(m_conn));
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
    }
    void TearDown() override
    {
        for (Side &s : m_sides) {
            if (s.peer && s.calls)
                s.on<void>([&] {
                    s.calls->destroyRenderers();
                    s.calls.reset();
                });
            s.peer.reset();
        }
        if (m_conn)
            xcb_disconnect(m_conn);
        setenv("DISPLAY", m_oldDisplay.c_str(), 1);
    }

    void join(Side *s, const std::string &user, int toneHz, bool answers)
    {
        s->peer = std::make_unique<TunnelPeer>(m_info, user);
        s->peer->set_configure([s, toneHz, answers](CallClient *client) {
            CallClientCalls::Media media;
            media.testDevices = true;
            media.toneHz = toneHz;
            s->calls = CallClientCalls::maker(media)(s->peer->thread(), client);
            s->calls->setConnectionListener(
                [s](const std::string &nick, const std::string &, bool connected) {
                    std::lock_guard<std::mutex> lock(s->mutex);
                    s->reports.push_back(nick + (connected ? " connected" : " ended"));
                });
            client->set_auto_accept(answers);
        });
        ASSERT_TRUE(s->peer->Login()) << user;
        s->peer->InitMedia(cricket::PORTALLOCATOR_DISABLE_STUN
                           | cricket::PORTALLOCATOR_DISABLE_RELAY);
        ASSERT_TRUE(s->calls);
    }
    // The format the side's media engine captures at.
    cricket::VideoFormat captureFormat(Side *s)
    {
        cricket::VideoFormat format;
        s->on<void>([&] {
            s->peer->call()->call_session_client()->OnMedia([&](cricket::CallMedia *m) {
                format = static_cast<cricket::MediaEngine *>(m)->capture_format();
                return true;
            });
        });
        return format;
    }
    bool reported(Side *s, const std::string &line)
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        return std::find(s->reports.begin(), s->reports.end(), line) != s->reports.end();
    }

    xcb_window_t makeParent(int width, int height)
    {
        const xcb_window_t window = xcb_generate_id(m_conn);
        xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, window, m_screen->root, 0, 0, width,
                          height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, 0,
                          nullptr);
        xcb_map_window(m_conn, window);
        free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
        return window;
    }
    Geometry geometry(xcb_window_t window)
    {
        Geometry g;
        if (!window)
            return g;
        if (xcb_get_geometry_reply_t *r =
                xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, window), nullptr)) {
            g.x = r->x;
            g.y = r->y;
            g.width = r->width;
            g.height = r->height;
            free(r);
        }
        if (xcb_query_tree_reply_t *r =
                xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, window), nullptr)) {
            g.parent = r->parent;
            free(r);
        }
        if (xcb_get_window_attributes_reply_t *r = xcb_get_window_attributes_reply(
                m_conn, xcb_get_window_attributes(m_conn, window), nullptr)) {
            g.mapped = r->map_state != XCB_MAP_STATE_UNMAPPED;
            free(r);
        }
        return g;
    }
    // Waits until the window that |window| names (asked on the side's thread) has |want|.
    ::testing::AssertionResult placed(Side *s, const std::function<unsigned long()> &window,
                                      const Geometry &want)
    {
        Geometry last;
        if (WaitFor([&] { return (last = geometry(s->on<unsigned long>(window))) == want; }, 10))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "window " << last << ", wanted " << want;
    }

    testing_support::TestbedInfo m_info;
    testing_support::PrivatePulseAudio m_pulse;
    PrivateXServer m_x;
    std::string m_oldDisplay;
    xcb_connection_t *m_conn = nullptr;
    xcb_screen_t *m_screen = nullptr;
    Side m_sides[2];
};

TEST_F(CallClientCallsTest, CallsReportByNickAndShowTheirPicturesInTheDisplayArea)
{
    Side *a = &m_sides[0];
    Side *b = &m_sides[1];
    join(a, "user67", 440, false);
    join(b, "user68", 1000, true);
    ASSERT_FALSE(HasFailure());
    const std::string aJid = a->peer->jid(), bJid = b->peer->jid();
    const std::string aNick = buzz::Jid(aJid).node(), bNick = buzz::Jid(bJid).node();
    a->on<void>([&] { a->peer->call()->AddMember(bJid, nullptr); });
    b->on<void>([&] { b->peer->call()->AddMember(aJid, nullptr); });

    // The display area, its layout and the preview before any call; the camera is on before
    // the call too, and the call's sessions get it when they start.
    const xcb_window_t area = makeParent(900, 600);
    auto preview = [&] { return a->ours()->previewWindow(); };
    auto remote = [&] { return a->ours()->remoteWindow(bJid); };
    a->on<void>([&] {
        a->calls->setMouseCallback(&RecordPoint);
        a->calls->setRenderParent(area);
        a->calls->layoutVideo(900, 600);
        a->calls->setPreviewEnabled(true);
    });
    EXPECT_TRUE(placed(a, preview, Geometry{area, 600, 400, 300, 200, true}));
    // The preview started the camera at the area's size (wider than 640).
    EXPECT_EQ(cricket::VideoFormat(900, 600), captureFormat(a));
    for (Side *s : {a, b})
        s->on<void>([&] {
            s->calls->setMuted(false);
            s->calls->setCapture(true);
        });
    EXPECT_EQ(std::vector<std::string>{"speaker"},
              a->on<std::vector<std::string>>([&] { return a->calls->devices(RoomCalls::AudioOutput); }));
    EXPECT_TRUE(a->on<bool>([&] { return a->calls->selectDevice(RoomCalls::AudioOutput, "speaker"); }));

    ASSERT_TRUE(a->on<bool>([&] { return a->calls->placeCall(bJid); }));
    EXPECT_TRUE(WaitFor([&] { return reported(a, bNick + " connected"); }, 30));
    EXPECT_TRUE(WaitFor([&] { return reported(b, aNick + " connected"); }, 30));

    // The member's window fills the area, hidden until the member's video is shown.
    EXPECT_TRUE(placed(a, remote, Geometry{area, 0, 0, 900, 600, false}));
    a->on<void>([&] { a->calls->setRemoteVideoShown(bJid, true); });
    EXPECT_TRUE(placed(a, remote, Geometry{area, 0, 0, 900, 600, true}));

    // Pointer moves over either window reach the room's callback in screen coordinates (the
    // area lies at the screen's origin; the preview above the member's picture).
    for (const std::pair<int, int> &point : {std::make_pair(450, 300), std::make_pair(700, 500)}) {
        xcb_test_fake_input(m_conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_screen->root,
                            point.first, point.second, 0);
        xcb_flush(m_conn);
        EXPECT_TRUE(WaitFor([&] { return lastPoint() == point; }, 10))
            << point.first << "," << point.second;
    }

    // A shared desktop takes the area: every window hides, and comes back as it was.
    a->on<void>([&] { a->calls->setVideoWindowsShown(false); });
    EXPECT_TRUE(placed(a, remote, Geometry{area, 0, 0, 900, 600, false}));
    EXPECT_TRUE(placed(a, preview, Geometry{area, 600, 400, 300, 200, false}));
    a->on<void>([&] { a->calls->setVideoWindowsShown(true); });
    EXPECT_TRUE(placed(a, remote, Geometry{area, 0, 0, 900, 600, true}));

    // The area grows; the preview is hidden and placed again as last asked.
    a->on<void>([&] {
        a->calls->layoutVideo(1200, 900);
        a->calls->setPreviewShown(false);
        a->calls->resizeLocalPreview();
    });
    EXPECT_TRUE(placed(a, remote, Geometry{area, 0, 0, 1200, 900, true}));
    EXPECT_TRUE(placed(a, preview, Geometry{area, 800, 600, 400, 300, false}));
    // The running camera keeps its format until it is started again.
    EXPECT_EQ(cricket::VideoFormat(900, 600), captureFormat(a));

    // Full screen: the windows move into the new parent.
    const xcb_window_t full = makeParent(1200, 900);
    a->on<void>([&] {
        a->calls->setRenderParent(full);
        a->calls->setPreviewShown(true);
    });
    EXPECT_TRUE(placed(a, remote, Geometry{full, 0, 0, 1200, 900, true}));
    EXPECT_TRUE(placed(a, preview, Geometry{full, 800, 600, 400, 300, true}));
    EXPECT_EQ(cricket::VideoFormat(900, 600), captureFormat(a));

    // Video turned on again: the camera starts at the last layout's format; an area no
    // larger than 640 x 480 gives 640 x 480, and one that no peer would take keeps what runs.
    const struct {
        int width, height;
        cricket::VideoFormat format;
    } starts[] = {{1200, 900, {1200, 900}}, {618, 472, {640, 480}}, {2560, 1440, {640, 480}}};
    for (const auto &start : starts) {
        a->on<void>([&] {
            a->calls->layoutVideo(start.width, start.height);
            a->calls->setCapture(true);
        });
        EXPECT_EQ(start.format, captureFormat(a)) << start.width << "x" << start.height;
    }
    a->on<void>([&] { a->calls->layoutVideo(1200, 900); });

    // Hanging up ends the call on both sides; its window goes with it.
    a->on<void>([&] { a->calls->hangUp(bJid); });
    EXPECT_TRUE(WaitFor([&] { return reported(a, bNick + " ended"); }, 10));
    EXPECT_TRUE(WaitFor([&] { return reported(b, aNick + " ended"); }, 10));
    EXPECT_TRUE(WaitFor([&] { return a->on<unsigned long>(remote) == 0; }, 10));
    a->on<void>([&] { a->calls->destroyRenderers(); });
    EXPECT_EQ(0u, a->on<unsigned long>(preview));
}

} // namespace
