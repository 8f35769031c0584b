// Kit headers first (through RoomClient.h): Qt's keyword macros would break them.
#include "tests/src/model/RoomClient.h"
#include "kit/xmpp/chatroommodule.h"
#include "tests/rfb/server/TestDesktop.h"
#include "tests/src/model/TestbedRoomTest.h"
#include "tests/src/model/ViewerHandshake.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

namespace {

using RoomRaceTest = TestbedRoomTest;

// The sharer's GUI thread is held (the test's thread waits without running events) while a
// kit client enters the room and at once opens a desktop tunnel to the sharer: the sharer's
// signalling thread admits it to the call client and the RFB server on its own, and the
// viewer is served before the sharer's GUI thread has heard of it.
TEST_F(RoomRaceTest, AMemberIsServedWhileTheSharersGuiThreadIsHeld)
{
    const QString roomId = freshRoom("race");
    TestDesktopFactory desktops(64, 48);
    RoomClient sharer(m_info, "user75");
    sharer.configure = [&](RoomOptions &o) { o.desktopFactory = &desktops; };
    TunnelPeer newcomer(m_info, "user76");
    ASSERT_TRUE(sharer.login() && newcomer.Login());
    newcomer.InitMedia(0);
    ASSERT_TRUE(sharer.enter(roomId));
    ChatroomMe *me = sharer.room()->me();
    me->slotTurnDesktopShareOn(true);
    ASSERT_TRUE(me->sharing());

    // From here on the GUI thread runs no events until the handshake is over.
    const std::string rooms = m_info.value("TESTBED_ROOMS");
    const std::string target = sharer.jid().toStdString();
    std::unique_ptr<buzz::XmppChatroomModule> module;
    VncJingleSocket *raw = newcomer.On<VncJingleSocket *>([&] {
        module = std::make_unique<buzz::XmppChatroomModule>();
        module->set_chatroom_jid(buzz::Jid(roomId.toStdString(), rooms, ""));
        module->set_nickname("user76");
        module->RegisterEngine(newcomer.xmpp_client()->engine());
        module->RequestEnterChatroom("", "", "");
        return newcomer.call()->ConnectVncTunnel(target);
    });
    std::unique_ptr<VncJingleSocket> socket(raw);
    ASSERT_TRUE(socket);
    auto outcome = std::async(std::launch::async, [&] { return viewerHandshake(socket.get()); });
    if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        socket->close();
    EXPECT_EQ("served", outcome.get());
    EXPECT_EQ(nullptr, sharer.room()->member("user76"));

    // The GUI thread runs again and hears of the newcomer.
    EXPECT_TRUE(waitFor([&] { return sharer.room()->member("user76") != nullptr; }));
    socket->close();
    socket.reset();
    newcomer.On<void>([&] {
        module->RequestExitChatroom();
        module.reset();
    });
    me->slotTurnDesktopShareOn(false);
}

} // namespace
