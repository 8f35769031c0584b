// Kit headers first: Qt's keyword macros would break them.
#include "kit/base/thread.h"
#include "tests/src/model/RecordingKit.h"

#include "model/ChatroomMember.h"
#include "model/RoomKit.h"
#include "tests/src/model/ManualTimers.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// One remote member's model over recording calls and hand-fired timers.
class MemberModelTest : public ::testing::Test
{
protected:
    MemberModelTest() { m_parts.timers = &m_timers; }

    void make(const QString &own, const QString &peer)
    {
        RoomMember m{"room1@conference.velmar.test/" + peer, peer, peer + "@velmar.test/prc"};
        m_member = std::make_unique<ChatroomMember>(m, own, m_parts);
        QObject::connect(m_member.get(), &ChatroomMember::sigPlaceCall, m_member.get(),
                         [this](const QString &nick) { m_placeCalls.append(nick); });
    }
    std::vector<std::string> hangUps() const { return m_kit.calls()->record("hangup"); }

    RecordingKit m_kit;
    ManualTimers m_timers;
    MemberParts m_parts = m_kit.parts();
    std::unique_ptr<ChatroomMember> m_member;
    QStringList m_placeCalls;
};

// A broken call: the caller hangs up and calls again every 10 s until connected; the other
// side hangs its broken call up once and then waits, so as not to end the caller's new one.
TEST_F(MemberModelTest, ABrokenCallIsPlacedAgainOnlyByTheCaller)
{
    struct Case {
        const char *own;
        const char *peer;
        bool caller;
    } cases[] = {{"bob", "alice", true}, {"alice", "bob", false}};
    for (const Case &c : cases) {
        make(c.own, c.peer);
        m_placeCalls.clear();
        const size_t before = hangUps().size();
        const QString peer = c.peer;
        m_member->slotMemberConnectionStateChange("someone else", "", true);
        EXPECT_FALSE(m_member->mediaConnected());
        m_member->slotMemberConnectionStateChange(peer, "", true);
        m_member->slotMemberConnectionStateChange(peer, "", false);
        ASSERT_TRUE(m_timers.fire(peer, "mediaReconnect")) << c.own;
        for (int round = 0; round < 2; ++round) {
            if (!c.caller)
                break;
            ASSERT_TRUE(m_timers.fire(peer, "mediaConnectingWait"));
            ASSERT_TRUE(m_timers.fire(peer, "mediaReconnect"));
        }
        EXPECT_EQ(c.caller ? 3u : 1u, hangUps().size() - before) << c.own;
        EXPECT_EQ(c.caller ? QStringList({peer, peer, peer}) : QStringList(), m_placeCalls);
        EXPECT_EQ(c.caller, m_timers.active(peer, "mediaConnectingWait"));
        EXPECT_FALSE(m_timers.active(peer, "mediaReconnect"));

        // Connected again: the loop ends.
        m_member->slotMemberConnectionStateChange(peer, "", true);
        EXPECT_FALSE(m_timers.active(peer, "mediaConnectingWait"));
        EXPECT_FALSE(m_timers.active(peer, "mediaReconnect"));
    }
}

// States reach only the model of the nick they name, and the control item is the sharer's
// word about its own desktop.
TEST_F(MemberModelTest, StatesOfOtherNicksChangeNothing)
{
    make("alice", "bob");
    QStringList notices;
    QObject::connect(m_member.get(), &ChatroomMember::sigNotifyUserStateChanged, m_member.get(),
                     [&](const QString &n) { notices.append(n); });
    m_member->slotMemberAudioMuteStateChange("bobby", false, true);
    m_member->slotMemberVideoMuteStateChange("bo", false, true);
    m_member->slotMemberControlStateChange("alice", false, true);
    EXPECT_FALSE(m_member->audioOn() || m_member->videoOn() || m_member->controlGranted());
    EXPECT_TRUE(notices.isEmpty());
    m_member->slotMemberControlStateChange("bob", false, true);
    EXPECT_TRUE(m_member->controlGranted());
    EXPECT_EQ(QStringList{QString::fromUtf8("对方开启了桌面控制")}, notices);
}

} // namespace
