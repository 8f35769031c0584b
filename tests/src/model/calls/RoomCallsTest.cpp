// Kit headers first (through RoomClient.h): Qt's keyword macros would break them.
#include "kit/media/mediaengine.h"
#include "kit/p2p/callsessionclient.h"
#include "tests/kit/media/mediaprobes.h"
#include "tests/src/model/RoomClient.h"
#include "tests/support/GLibQuarkBlock.h"

#include "model/CallClientCalls.h"
#include "model/RoomKit.h"
#include "tests/src/model/ManualTimers.h"
#include "tests/src/model/TestbedRoomTest.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Two members' rooms over their call clients and media engines on the test devices: the
// greater user name's call connects and both hear the other's tone; a call cut by either side
// comes back on the members' timers, whichever of them goes off first.
namespace {

const bool kQuarkBlockIgnored = testing_support::IgnoreGLibQuarkBlock();

class RoomCallsTest : public TestbedRoomTest
{
protected:
    // A member whose room calls with real media: a tone of |toneHz|, the test camera.
    struct Member {
        Member(const testing_support::TestbedInfo &info, const std::string &user, int hz)
            : client(info, user), toneHz(hz)
        {
            client.configure = [this](RoomOptions &o) {
                CallClientCalls::Media media;
                media.testDevices = true;
                media.toneHz = toneHz;
                o.makeCalls = CallClientCalls::maker(media);
                o.timers = &timers;
                o.portAllocatorFlags =
                    cricket::PORTALLOCATOR_DISABLE_STUN | cricket::PORTALLOCATOR_DISABLE_RELAY;
            };
        }
        // The room's model of |other|, once it has one.
        ChatroomMember *model(const Member &other) const
        {
            return client.room()->member(QString::fromStdString(other.client.user()));
        }
        bool connectedTo(const Member &other) const
        {
            ChatroomMember *m = model(other);
            return m && m->mediaConnected();
        }
        // What the media engine's test loudspeaker played.
        std::shared_ptr<cricket::AudioRecording> heard()
        {
            RoomKit *kit = client.room()->kit();
            return client.onSignalling<std::shared_ptr<cricket::AudioRecording>>([kit] {
                std::shared_ptr<cricket::AudioRecording> recording;
                kit->callClient->call_session_client()->OnMedia([&](cricket::CallMedia *m) {
                    recording = static_cast<cricket::MediaEngine *>(m)->recording();
                    return true;
                });
                return recording;
            });
        }
        bool hears(const Member &other)
        {
            const std::shared_ptr<cricket::AudioRecording> recording = heard();
            return recording && media_probes::Hears(*recording, other.toneHz, toneHz);
        }
        // What the loudspeaker played last: how much, and the power of each tone in it.
        std::string describeHeard(const Member &other)
        {
            const std::shared_ptr<cricket::AudioRecording> recording = heard();
            if (!recording)
                return client.user() + " has no recording";
            const std::vector<int16_t> last = recording->LastLeft(500);
            std::ostringstream out;
            out << client.user() << " played " << recording->frames() << " frames, of the last "
                << last.size() << " the peer's tone " << media_probes::TonePower(last, other.toneHz)
                << ", its own " << media_probes::TonePower(last, toneHz);
            return out.str();
        }

        ManualTimers timers; // outlives the room's timers
        RoomClient client;
        const int toneHz;
    };
};

TEST_F(RoomCallsTest, TheGreaterNamesCallConnectsAndACutCallComesBack)
{
    ASSERT_TRUE(kQuarkBlockIgnored);
    // Each has heard the other's tone since its loudspeaker's recording began (or was cleared).
    // On two loaded cores the mixer fills late sound with silence, so a tone heard once may
    // be followed by a gap. Under AddressSanitizer on a loaded machine the sound of a connected
    // call was seen to reach the loudspeaker only after up to half a minute, in about one run
    // of ten (it then played at its rate): the guard leaves room for that.
    auto hearEachOther = [](Member &a, Member &b) -> ::testing::AssertionResult {
        bool aHeard = false, bHeard = false;
        if (waitFor(
                [&] {
                    aHeard = aHeard || a.hears(b);
                    bHeard = bHeard || b.hears(a);
                    return aHeard && bHeard;
                },
                90000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << a.describeHeard(b) << "; " << b.describeHeard(a);
    };
    // user97 is the greater name: it places the call.
    Member callee(m_info, "user96", 440), caller(m_info, "user97", 1000);
    const QString roomId = freshRoom("calls");
    ASSERT_TRUE(callee.client.login() && caller.client.login());
    ASSERT_TRUE(callee.client.enter(roomId) && caller.client.enter(roomId));
    auto bothConnected = [&] { return caller.connectedTo(callee) && callee.connectedTo(caller); };
    ASSERT_TRUE(waitFor(bothConnected, 60000));
    for (Member *m : {&callee, &caller})
        m->client.room()->me()->slotTurnAudioOn(true);
    EXPECT_TRUE(hearEachOther(callee, caller));

    const QString calleeNick = QString::fromStdString(callee.client.user());
    const QString callerNick = QString::fromStdString(caller.client.user());
    const struct Cut {
        const char *what;
        Member *cutter; // hangs up outside its model, as a broken transport ends a call
        bool callerFirst; // whose reconnect timer goes off first
    } cuts[] = {
        {"cut by the callee, its timer first", &callee, false},
        {"cut by the caller, its timer first", &caller, true},
    };
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.what);
        Member *peer = cut.cutter == &caller ? &callee : &caller;
        RoomKit *kit = cut.cutter->client.room()->kit();
        const std::string peerJid = peer->client.jid().toStdString();
        cut.cutter->client.onSignalling<void>([kit, peerJid] { kit->calls->hangUp(peerJid); });
        ASSERT_TRUE(waitFor([&] {
            return !caller.connectedTo(callee) && !callee.connectedTo(caller)
                   && caller.timers.active(calleeNick, "mediaReconnect")
                   && callee.timers.active(callerNick, "mediaReconnect");
        }, 30000));
        for (Member *m : {&callee, &caller})
            m->heard()->Clear();

        // Both timers go off, in the row's order: the callee ends its broken call once, the
        // caller ends it and calls again.
        auto fireCallee = [&] { return callee.timers.fire(callerNick, "mediaReconnect"); };
        auto fireCaller = [&] { return caller.timers.fire(calleeNick, "mediaReconnect"); };
        if (cut.callerFirst) {
            ASSERT_TRUE(fireCaller());
            ASSERT_TRUE(fireCallee());
        } else {
            ASSERT_TRUE(fireCallee());
            ASSERT_TRUE(fireCaller());
        }
        EXPECT_FALSE(callee.timers.active(callerNick, "mediaReconnect"));
        // The callee waits from now on. A new call that does not connect (the callee's
        // hang-up may end it while it starts) is given up when the caller's connecting wait
        // runs out, here after ten seconds of the test's time, and the caller tries again.
        QElapsedTimer connectingFor;
        connectingFor.start();
        int tries = 1;
        ASSERT_TRUE(waitFor(
            [&] {
                if (caller.timers.fire(calleeNick, "mediaReconnect")) {
                    ++tries;
                    connectingFor.restart();
                } else if (connectingFor.elapsed() > 10000
                           && caller.timers.fire(calleeNick, "mediaConnectingWait")) {
                    connectingFor.restart();
                }
                return bothConnected();
            },
            90000))
            << tries << " tries";
        EXPECT_FALSE(callee.timers.active(callerNick, "mediaReconnect"));
        EXPECT_TRUE(hearEachOther(callee, caller)) << tries << " tries";
    }
}

} // namespace
