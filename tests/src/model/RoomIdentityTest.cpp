// Kit headers first (through RoomClient.h): Qt's keyword macros would break them.
#include "tests/src/model/RoomClient.h"
#include "tests/src/model/SlixmppPeer.h"

#include "rfb/server/RfbClientManager.h"
#include "tests/rfb/common/TestChannels.h"
#include "tests/rfb/server/RawPeer.h"
#include "tests/rfb/server/TestDesktop.h"
#include "tests/src/model/TestbedRoomTest.h"

#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>

namespace {

const char Rejected[] = "Your connection has been rejected";

// The sharer's RFB server as a room member's viewer meets it: version 3.8, then either the
// refusal or security None, ClientInit and ServerInit.
class AccessProbe
{
public:
    // Hands the server's end of a socket pair to the sharer's client manager under |peer|,
    // on the sharer's signalling thread, as an accepted tunnel arrives.
    AccessProbe(RoomClient *sharer, const std::string &peer)
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        m_viewer = std::make_unique<RawPeer>(fds[1]);
        auto channel = std::make_shared<SocketChannel>(fds[0]);
        RfbClientManager *manager = sharer->room()->me()->clientManager();
        sharer->onSignalling<void>([&] {
            manager->acceptConnection(channel, peer, ViewAreaChoice(), true, false);
        });
    }

    // "served", or the reason of the refusal.
    std::string handshake()
    {
        if (!m_viewer || m_viewer->read(12) != "RFB 003.008\n")
            return "no version";
        m_viewer->send("RFB 003.008\n");
        const std::string types = m_viewer->read(1);
        if (types == std::string(1, '\0')) {
            const uint32_t length = m_viewer->readU32();
            return m_viewer->read(length);
        }
        if (types.size() != 1 || m_viewer->read(uint8_t(types[0])).find('\1') == std::string::npos)
            return "no security None";
        m_viewer->sendU8(1);
        if (m_viewer->readU32() != 0)
            return "security failed";
        m_viewer->sendU8(1); // shared
        m_viewer->readU16();
        m_viewer->readU16();
        m_viewer->read(16);
        const uint32_t nameLength = m_viewer->readU32();
        return m_viewer->read(nameLength).size() == nameLength ? "served" : "no ServerInit";
    }
    RawPeer *viewer() { return m_viewer.get(); }

private:
    std::unique_ptr<RawPeer> m_viewer;
};

using RoomIdentityTest = TestbedRoomTest;

// The sharer's RFB server serves exactly the room's members by full JID: the same nick on
// another resource or domain, a bare name, the sharer itself, a member who has left are all
// refused; a member who comes back is served again. Control that the sharer turns on and off
// while viewers shake hands reaches them all, and only members ever get it.
TEST_F(RoomIdentityTest, OnlyCurrentMembersByFullJidAreServed)
{
    const QString roomId = freshRoom("identity");
    const std::string domain = m_info.value("TESTBED_DOMAIN");
    const QString room = roomId + "@" + QString::fromStdString(m_info.value("TESTBED_ROOMS"));
    TestDesktopFactory desktops(64, 48);
    RoomClient sharer(m_info, "user75"), viewer(m_info, "user76");
    sharer.configure = [&](RoomOptions &o) { o.desktopFactory = &desktops; };
    ASSERT_TRUE(sharer.login() && viewer.login());
    ASSERT_TRUE(sharer.enter(roomId) && viewer.enter(roomId));
    SlixmppPeer other(QString::fromStdString(m_info.value("TESTBED_DIR")));
    ASSERT_EQ("ok", other.command("login user77"));
    ASSERT_EQ("joined user77", other.command("join " + room));
    const std::string member = "user76@" + domain + "/prc";
    const std::string otherMember = "user77@" + domain + "/prc";
    auto holds = [&](const std::string &jid) {
        return sharer.memberJids().contains(QString::fromStdString(jid));
    };
    ASSERT_TRUE(waitFor([&] { return holds(member) && holds(otherMember); }));
    ChatroomMe *me = sharer.room()->me();
    me->slotTurnDesktopShareOn(true);
    ASSERT_TRUE(me->sharing());

    struct Row {
        const char *peer;
        bool served;
    } rows[] = {
        {"user76@velmar.test/prc", true},
        {"user76@velmar.test/elsewhere", false},
        {"user76@elsewhere.test/prc", false},
        {"user76@velmar.test", false},
        {"user76", false},
        {"", false},
        {"user75@velmar.test/prc", false},
        {"user78@velmar.test/prc", false},
        {"user77@velmar.test/prc", true},
    };
    ASSERT_EQ("velmar.test", domain);
    for (const Row &row : rows) {
        AccessProbe probe(&sharer, row.peer);
        EXPECT_EQ(row.served ? "served" : Rejected, probe.handshake()) << row.peer;
    }

    // user77 leaves: refused; it comes back: served.
    ASSERT_EQ("ok", other.command("raw <presence to='" + room + "/user77' type='unavailable'/>"));
    ASSERT_TRUE(waitFor([&] { return !holds(otherMember); }));
    EXPECT_EQ(Rejected, AccessProbe(&sharer, otherMember).handshake());
    ASSERT_EQ("joined user77", other.command("join " + room));
    ASSERT_TRUE(waitFor([&] { return holds(otherMember); }));
    EXPECT_EQ("served", AccessProbe(&sharer, otherMember).handshake());

    // Control granted and withdrawn while members' viewers shake hands on other threads;
    // it ends granted, and every one of them has it then.
    std::vector<std::unique_ptr<AccessProbe>> probes;
    for (int i = 0; i < 4; ++i)
        probes.push_back(std::make_unique<AccessProbe>(&sharer, i % 2 ? member : otherMember));
    std::vector<std::string> outcomes(probes.size());
    std::vector<std::thread> handshakes;
    for (size_t i = 0; i < probes.size(); ++i)
        handshakes.emplace_back([&, i] { outcomes[i] = probes[i]->handshake(); });
    for (int i = 0; i < 6; ++i)
        me->slotTurnDesktopControlOn(i % 2 == 0);
    me->slotTurnDesktopControlOn(true);
    for (std::thread &t : handshakes)
        t.join();
    for (size_t i = 0; i < probes.size(); ++i)
        ASSERT_EQ("served", outcomes[i]) << i;
    // Each viewer moves the pointer to a place of its own until the desktop has it (the grant
    // that a viewer's authentication asks for reaches the GUI thread as a queued task).
    auto point = [&](size_t i) {
        RawPeer *v = probes[i]->viewer();
        v->send(std::string("\x05\x00", 2));
        v->sendU16(uint16_t(10 + i));
        v->sendU16(7);
    };
    ASSERT_TRUE(waitFor([&] {
        TestDesktop *desktop = desktops.current();
        if (!desktop)
            return false;
        const std::vector<std::pair<int, int>> p = desktop->pointer();
        bool all = true;
        for (size_t i = 0; i < probes.size(); ++i) {
            if (std::find(p.begin(), p.end(), std::make_pair(10 + int(i), 7)) == p.end()) {
                point(i);
                all = false;
            }
        }
        return all;
    }));
    me->slotTurnDesktopShareOn(false);
}

} // namespace
