// Kit headers first (through RoomClient.h): Qt's keyword macros would break them.
#include "tests/src/model/RoomClient.h"
#include "tests/src/model/SlixmppPeer.h"
#include "kit/p2p/portallocator.h"
#include "kit/xmpp/chatroommodule.h"
#include "tests/vncjingle/recordingmedia.h"
#include "vncjingle/callclient.h"

#include "model/CallClientCalls.h"

#include "model/RoomKit.h"

#include "rfb/server/RfbClientManager.h"
#include "tests/rfb/common/TestChannels.h"
#include "tests/rfb/server/RawPeer.h"
#include "tests/rfb/server/TestDesktop.h"
#include "tests/src/model/TestbedRoomTest.h"
#include "tests/src/model/ViewerHandshake.h"

#include <sys/socket.h>

#include <chrono>
#include <future>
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

// A client of the kit alone: it logs in on a resource of its choice, enters a room with the
// kit's room module (the room names it by its account, whatever the resource) and opens
// desktop tunnels as a member's viewer does.
class Visitor
{
public:
    Visitor(const testing_support::TestbedInfo &info, const std::string &user,
            const std::string &resource)
        : m_info(info), m_peer(info, user, resource)
    {
    }
    ~Visitor()
    {
        m_peer.On<void>([this] {
            if (m_module)
                m_module->RequestExitChatroom();
            m_module.reset();
        });
    }

    bool enter(const QString &roomId)
    {
        if (!m_peer.Login())
            return false;
        m_peer.InitMedia(0);
        m_peer.On<void>([&] {
            m_module = std::make_unique<buzz::XmppChatroomModule>();
            m_module->set_chatroom_jid(
                buzz::Jid(roomId.toStdString(), m_info.value("TESTBED_ROOMS"), ""));
            m_module->set_nickname(m_peer.user());
            m_module->RegisterEngine(m_peer.xmpp_client()->engine());
            m_module->RequestEnterChatroom("", "", "");
        });
        return true;
    }

    // Opens a desktop tunnel to |target| and shakes hands over it: "served", or "channel
    // closed" when the tunnel was refused.
    std::string view(const std::string &target)
    {
        std::unique_ptr<VncJingleSocket> socket(
            m_peer.On<VncJingleSocket *>([&] { return m_peer.call()->ConnectVncTunnel(target); }));
        if (!socket)
            return "no tunnel";
        auto outcome = std::async(std::launch::async, [&] { return viewerHandshake(socket.get()); });
        if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            socket->close();
        const std::string result = outcome.get();
        socket->close();
        return result;
    }

    std::string jid() const { return m_peer.jid(); }

private:
    const testing_support::TestbedInfo &m_info;
    TunnelPeer m_peer;
    std::unique_ptr<buzz::XmppChatroomModule> m_module; // the peer's thread
};

// Counts the sockets that a call client hands on to the RFB server (the server owns them).
class SocketCount : public sigslot::has_slots<>
{
public:
    void onSocket(VncJingleSocket *, std::string) { ++count; }
    std::atomic<int> count{0};
};

// The room's calls over its call client with a media engine that carries nothing: the Jingle
// sessions and their transports are real.
std::unique_ptr<RoomCalls> carryingNothing(rtc::Thread *, CallClient *client)
{
    client->set_call_media(std::make_unique<RecordingMedia>(
        std::make_shared<RecordingMedia::Record>(), "media-worker"));
    return std::make_unique<CallClientCalls>(client);
}

using RoomIdentityTest = TestbedRoomTest;

// Desktop tunnels to a sharer come only from its room's members by full JID: another account
// from another room is refused at the tunnel, before the RFB server sees a socket; a member on
// another resource is served under the real JID that the room shows the sharer (its owner).
TEST_F(RoomIdentityTest, TunnelsFromOutsideTheRoomAreRefusedAtTheTunnel)
{
    const QString roomId = freshRoom("tunnels");
    const std::string domain = m_info.value("TESTBED_DOMAIN");
    TestDesktopFactory desktops(64, 48);
    RoomClient sharer(m_info, "user87");
    sharer.configure = [&](RoomOptions &o) { o.desktopFactory = &desktops; };
    ASSERT_TRUE(sharer.login() && sharer.enter(roomId));
    ChatroomMe *me = sharer.room()->me();
    me->slotTurnDesktopShareOn(true);
    ASSERT_TRUE(me->sharing());
    SocketCount sockets;
    CallClient *call = sharer.room()->kit()->callClient.get();
    sharer.onSignalling<void>(
        [&] { call->SignalDesktopSocket.connect(&sockets, &SocketCount::onSocket); });
    const std::string target = sharer.jid().toStdString();
    const QString member = QString::fromStdString("user88@" + domain + "/prc");
    auto holds = [&](const QString &jid) { return sharer.memberJids().contains(jid); };

    // The member on the room's resource is served.
    {
        Visitor user88(m_info, "user88", "prc");
        ASSERT_TRUE(user88.enter(roomId));
        ASSERT_TRUE(waitFor([&] { return holds(member); }));
        EXPECT_EQ("served", user88.view(target));
        EXPECT_EQ(1, sockets.count);
    }
    ASSERT_TRUE(waitFor([&] { return !holds(member); }));

    // Another account in another room.
    {
        Visitor user89(m_info, "user89", "prc");
        ASSERT_TRUE(user89.enter(freshRoom("elsewhere")));
        EXPECT_EQ("channel closed", user89.view(target));
    }
    EXPECT_EQ(1, sockets.count);
    EXPECT_EQ(1, desktops.made);

    // The member on another resource: known by that full JID, not the usual one, and served.
    {
        Visitor elsewhere(m_info, "user88", "elsewhere");
        ASSERT_TRUE(elsewhere.enter(roomId));
        ASSERT_EQ("user88@" + domain + "/elsewhere", elsewhere.jid());
        ASSERT_TRUE(waitFor([&] { return holds(QString::fromStdString(elsewhere.jid())); }));
        EXPECT_FALSE(holds(member));
        EXPECT_EQ("served", elsewhere.view(target));
    }
    EXPECT_EQ(2, sockets.count);
    sharer.onSignalling<void>([&] { call->SignalDesktopSocket.disconnect(&sockets); });
    me->slotTurnDesktopShareOn(false);
}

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

// A member logged in on another resource than the usual one: the room's owner, to whom the
// room shows real JIDs, calls it there (the owner's name is the greater) and the call
// connects; the owner's call client and RFB server know the member by that JID from its
// entry to its exit, never by the usual one. The member, from whom the room hides the
// owner's real JID, knows the owner on the usual resource, where the owner is.
TEST_F(RoomIdentityTest, AMemberOnAnotherResourceIsCalledAndServedAtItsOwnJid)
{
    const QString roomId = freshRoom("resource");
    const QString domain = QString::fromStdString(m_info.value("TESTBED_DOMAIN"));
    TestDesktopFactory desktops(64, 48);
    RoomClient owner(m_info, "user93"), member(m_info, "user92", "elsewhere");
    for (RoomClient *c : {&owner, &member})
        c->configure = [&, c](RoomOptions &o) {
            o.makeCalls = carryingNothing;
            o.portAllocatorFlags =
                cricket::PORTALLOCATOR_DISABLE_STUN | cricket::PORTALLOCATOR_DISABLE_RELAY;
            if (c == &owner)
                o.desktopFactory = &desktops;
        };
    ASSERT_TRUE(owner.login() && member.login());
    ASSERT_TRUE(owner.enter(roomId) && member.enter(roomId));
    const QString real = "user92@" + domain + "/elsewhere";
    const QString usual = "user92@" + domain + "/prc";
    ASSERT_EQ(real, member.jid());
    ASSERT_TRUE(waitFor([&] { return !owner.memberJids().isEmpty(); }));
    EXPECT_EQ(QSet<QString>{real}, owner.memberJids());
    ASSERT_TRUE(waitFor([&] { return !member.memberJids().isEmpty(); }));
    EXPECT_EQ(QSet<QString>{"user93@" + domain + "/prc"}, member.memberJids());
    CallClient *call = owner.room()->kit()->callClient.get();
    auto listed = [&](const QString &jid) {
        const buzz::Jid peer(jid.toStdString());
        return owner.onSignalling<bool>([&] { return call->IsMember(peer); });
    };
    EXPECT_TRUE(listed(real));
    EXPECT_FALSE(listed(usual));

    auto connected = [](RoomClient &c, const QString &nick) {
        return waitFor(
            [&] {
                ChatroomMember *m = c.room()->member(nick);
                return m && m->mediaConnected();
            },
            60000);
    };
    EXPECT_TRUE(connected(owner, "user92"));
    EXPECT_TRUE(connected(member, "user93"));

    ChatroomMe *me = owner.room()->me();
    me->slotTurnDesktopShareOn(true);
    ASSERT_TRUE(me->sharing());
    EXPECT_EQ("served", AccessProbe(&owner, real.toStdString()).handshake());
    EXPECT_EQ(Rejected, AccessProbe(&owner, usual.toStdString()).handshake());

    // The member leaves: both tables let go of the same JID.
    member.leave();
    ASSERT_TRUE(waitFor([&] { return owner.memberJids().isEmpty(); }));
    EXPECT_FALSE(listed(real));
    EXPECT_EQ(Rejected, AccessProbe(&owner, real.toStdString()).handshake());
    me->slotTurnDesktopShareOn(false);
}

} // namespace
