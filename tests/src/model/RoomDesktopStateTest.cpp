// Kit headers first (through RoomClient.h): Qt's keyword macros would break them.
#include "tests/src/model/RoomClient.h"

#include "tests/src/model/TestbedRoomTest.h"
#include "vncjingle/callclient.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

class RoomDesktopStateTest : public TestbedRoomTest
{
};

// The call client reports every desktop tunnel; the room passes on only those that show a
// peer's desktop here (outgoing), never a peer's view of the local desktop, and keeps their
// order and their full JIDs.
TEST_F(RoomDesktopStateTest, OnlyOutgoingTunnelsReachTheMembers)
{
    RoomClient client(m_info, "user15");
    ASSERT_TRUE(client.login());
    CallClient *callClient = nullptr;
    client.configure = [&callClient](RoomOptions &options) {
        auto make = options.makeCalls;
        options.makeCalls = [&callClient, make](rtc::Thread *signalling, CallClient *c) {
            callClient = c;
            return make(signalling, c);
        };
    };
    client.make(freshRoom("desktop-direction"));
    ASSERT_NE(nullptr, callClient);
    QStringList seen;
    QObject::connect(client.room(), &ChatroomImpl::sigDesktopConnectionStateChange,
                     client.room(), [&seen](const QString &jid, bool connected) {
                         seen.append(jid + (connected ? " up" : " down"));
                     });

    const struct {
        const char *jid;
        bool outgoing;
        bool connected;
    } reports[] = {
        {"user29@velmar.test/prc", false, true},  {"user29@velmar.test/prc", true, true},
        {"user29@velmar.test/pc", true, false},   {"user85@velmar.test/prc", false, false},
        {"user85@velmar.test/prc", false, true},  {"user29@velmar.test/prc", true, false},
    };
    client.onSignalling<void>([&] {
        for (const auto &r : reports)
            callClient->SignalDesktopConnectionState(r.jid, r.outgoing, r.connected);
    });
    // The reports cross to the GUI thread in order: once the last outgoing one is here, an
    // incoming one that got through would be here too.
    const QStringList expected = {"user29@velmar.test/prc up", "user29@velmar.test/pc down",
                                  "user29@velmar.test/prc down"};
    EXPECT_TRUE(waitFor([&] { return seen.size() >= expected.size(); }));
    EXPECT_EQ(expected.join(", ").toStdString(), seen.join(", ").toStdString());
}

} // namespace
