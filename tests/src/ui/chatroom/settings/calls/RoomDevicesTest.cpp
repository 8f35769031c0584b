// Kit headers first (through RoomWindow.h): Qt's keyword macros would break them.
#include "../RoomWindow.h"

#include "kit/p2p/call.h"
#include "kit/p2p/callsessionclient.h"
#include "tests/kit/media/fakecameras.h"
#include "tests/kit/media/mediaprobes.h"
#include "vncjingle/callclient.h"

#include "model/CallClientCalls.h"
#include "tests/support/GLibQuarkBlock.h"
#include "tests/support/PrivatePulseAudio.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const bool kQuarkBlockIgnored = testing_support::IgnoreGLibQuarkBlock();

// The rows of `pactl list short <what>` of the sound server that PULSE_SERVER names, split at
// tabs.
std::vector<std::vector<std::string>> pactlRows(const std::string &what)
{
    std::vector<std::vector<std::string>> rows;
    FILE *out = popen(("pactl list short " + what + " 2>/dev/null").c_str(), "r");
    if (!out)
        return rows;
    char line[1024];
    while (fgets(line, sizeof(line), out)) {
        std::vector<std::string> row;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t'))
            row.push_back(field);
        rows.push_back(row);
    }
    pclose(out);
    return rows;
}

// The devices that carry the sound server's streams: the sinks of its playback streams, or
// the sources of its record streams. This process's engines are its only clients.
std::set<std::string> streamDevices(bool playback)
{
    std::map<std::string, std::string> names; // index -> name
    for (const auto &row : pactlRows(playback ? "sinks" : "sources"))
        if (row.size() > 1)
            names[row[0]] = row[1];
    std::set<std::string> used;
    for (const auto &row : pactlRows(playback ? "sink-inputs" : "source-outputs"))
        if (row.size() > 1)
            used.insert(names.count(row[1]) ? names[row[1]] : "unknown " + row[1]);
    return used;
}

// The client's calls over the system's devices, as the program's.
void useSystemDevices(RoomClient *client)
{
    auto before = client->configure;
    client->configure = [before](RoomOptions &o) {
        if (before)
            before(o);
        o.makeCalls = CallClientCalls::maker();
    };
}

using RoomDevicesTest = RoomSettingsTest;

// The settings window of a member in a running call, filled from its call client: first on a
// machine with neither a sound server nor a camera (the engine's test devices), then once a
// sound server has come (a refill, which keeps the camera and reports nothing); the chosen
// loudspeaker and microphone carry the call's sound at once.
TEST_F(RoomDevicesTest, CallDevicesAreListedAndTheChoiceCarriesTheCall)
{
    ASSERT_TRUE(kQuarkBlockIgnored);
    const char *oldServer = getenv("PULSE_SERVER");
    const std::string savedServer = oldServer ? oldServer : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/velmar-no-pulse", 1);
    struct RestoreServer {
        const char *old;
        std::string saved;
        ~RestoreServer()
        {
            if (old)
                setenv("PULSE_SERVER", saved.c_str(), 1);
            else
                unsetenv("PULSE_SERVER");
        }
    } restore{oldServer, savedServer};
    if (access("/dev/video0", F_OK) == 0)
        GTEST_SKIP() << "a camera is attached: the camera list would be the system's";

    RoomWindow window;
    RoomClient me(m_info, "user73"), peer(m_info, "user74");
    window.serve(&me);
    useSystemDevices(&me);
    peer.configure = [](RoomOptions &o) {
        CallClientCalls::Media media;
        media.testDevices = true;
        o.makeCalls = CallClientCalls::maker(media);
    };
    ASSERT_TRUE(me.login() && peer.login());
    const QString roomId = freshRoom("devices");
    ASSERT_TRUE(me.enter(roomId) && peer.enter(roomId));
    ASSERT_TRUE(waitFor([&] {
        ChatroomMember *m = me.room()->member("user74");
        return m && m->mediaConnected();
    }, 60000));
    peer.room()->me()->slotTurnAudioOn(true);

    window.openSettings();
    EXPECT_EQ(items(window.list("cbVideoDevices")), QStringList{"test-pattern"});
    EXPECT_EQ(items(window.list("cbAudioInputDevices")), QStringList{"test-tone"});
    EXPECT_EQ(items(window.list("cbAudioOutputDevices")), QStringList{"test-recorder"});
    EXPECT_TRUE(window.display()->findChild<QPushButton *>("btnVideo")->isEnabled());

    // A sound server comes; the window is opened again.
    testing_support::PrivatePulseAudio pulse({"speaker_a", "speaker_b"});
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    window.openSettings();
    const QStringList outputs = items(window.list("cbAudioOutputDevices"));
    const QStringList inputs = items(window.list("cbAudioInputDevices"));
    for (const char *sink : {"speaker_a", "speaker_b"}) {
        EXPECT_TRUE(outputs.contains(sink)) << outputs.join(", ").toStdString();
        EXPECT_TRUE(inputs.contains(QString(sink) + ".monitor"))
            << inputs.join(", ").toStdString();
    }
    EXPECT_EQ(items(window.list("cbVideoDevices")), QStringList{"test-pattern"});
    EXPECT_EQ(window.list("cbVideoDevices")->currentText(), "test-pattern");
    EXPECT_TRUE(window.choices.isEmpty()) << window.choices.join(", ").toStdString();
    EXPECT_TRUE(streamDevices(true).empty()) << "the call still plays into the test recorder";

    // Each choice moves the call's sound stream to the chosen device: the second device of a
    // list, then the first (current after the refill) again.
    const struct {
        const char *list;
        int index;
        bool playback;
        const char *reported;
    } steps[] = {
        {"cbAudioOutputDevices", 1, true, "speaker"},
        {"cbAudioOutputDevices", 0, true, "speaker"},
        {"cbAudioInputDevices", 1, false, "microphone"},
        {"cbAudioInputDevices", 0, false, "microphone"},
    };
    std::set<std::string> chosen[2]; // record, playback
    for (const auto &step : steps) {
        const QString device = window.list(step.list)->itemText(step.index);
        SCOPED_TRACE(device.toStdString());
        window.choices.clear();
        window.list(step.list)->setCurrentIndex(step.index);
        EXPECT_EQ(window.choices, QStringList{QString(step.reported) + " " + device});
        chosen[step.playback] = {device.toStdString()};
        EXPECT_TRUE(waitFor([&] { return streamDevices(step.playback) == chosen[step.playback]; },
                            15000))
            << "streams on " << (streamDevices(step.playback).empty()
                                     ? std::string("nothing")
                                     : *streamDevices(step.playback).begin());
    }
    EXPECT_EQ(window.failureBoxes, 0);

    // Closed and opened again: the lists are filled anew, nothing is chosen again, and the
    // call keeps its devices.
    window.choices.clear();
    window.settings()->findChild<QPushButton *>("btnSettingClose")->click();
    window.openSettings();
    EXPECT_TRUE(window.choices.isEmpty()) << window.choices.join(", ").toStdString();
    EXPECT_EQ(window.list("cbVideoDevices")->currentText(), "test-pattern");
    EXPECT_EQ(streamDevices(true), chosen[true]);
    EXPECT_EQ(streamDevices(false), chosen[false]);
    me.leave();
    peer.leave();
}

// A member in a running call with two cameras of the system opens the settings window: both
// cameras are listed, and the chosen one's picture reaches the peer at once, the call going on;
// choosing back returns; a refill keeps the chosen camera without reporting it; a camera pulled
// out while chosen ends its picture, not the call, and leaves the list at the next refill; once
// back it can be chosen again.
TEST_F(RoomDevicesTest, CameraChoiceReachesThePeersPicture)
{
    using media_probes::FakeCameras;
    ASSERT_TRUE(kQuarkBlockIgnored);
    if (access("/dev/video0", F_OK) == 0)
        GTEST_SKIP() << "a camera is attached: the camera list would be the system's";
    ASSERT_TRUE(FakeCameras::Register());
    const FakeCameras::Camera cameras[] = {
        {"/dev/velmar-camera-red", "Velmar Test Camera (red)", "red"},
        {"/dev/velmar-camera-blue", "Velmar Test Camera (blue)", "blue"},
    };
    struct Unplugged {
        ~Unplugged() { FakeCameras::UnplugAll(); }
    } unplugged;
    for (const auto &camera : cameras)
        FakeCameras::Plug(camera);
    auto colourOf = [&](const QString &path) {
        for (const auto &camera : cameras)
            if (path.toStdString() == camera.path)
                return camera.colour;
        return std::string("none");
    };
    testing_support::PrivatePulseAudio pulse({"speaker"});
    ASSERT_TRUE(pulse.ready()) << pulse.log();

    // What the peer's engine decodes of the member's picture; it outlives both clients.
    media_probes::CountingRenderer seen;
    RoomWindow window;
    RoomClient me(m_info, "user73"), peer(m_info, "user74");
    window.serve(&me);
    useSystemDevices(&me);
    CallClient *peerCalls = nullptr;
    peer.configure = [&peerCalls](RoomOptions &o) {
        CallClientCalls::Media media;
        media.testDevices = true;
        auto make = CallClientCalls::maker(media);
        o.makeCalls = [&peerCalls, make](rtc::Thread *thread, CallClient *client) {
            peerCalls = client;
            return make(thread, client);
        };
    };
    ASSERT_TRUE(me.login() && peer.login());
    const QString roomId = freshRoom("cameras");
    ASSERT_TRUE(me.enter(roomId) && peer.enter(roomId));
    ChatroomMember *member = nullptr;
    ASSERT_TRUE(waitFor([&] {
        member = me.room()->member("user74");
        return member && member->mediaConnected();
    }, 60000));
    ASSERT_TRUE(peerCalls);
    auto render = [&](cricket::VideoRenderer *renderer) {
        return peer.onSignalling<bool>([&] {
            bool ok = peerCalls->call() != nullptr;
            for (cricket::Session *session : ok ? peerCalls->CallSessions(peerCalls->call()->id())
                                                : std::vector<cricket::Session *>())
                ok = peerCalls->call_session_client()->OnMedia([&](cricket::CallMedia *m) {
                    return m->SetRenderer(session->id(), 0, renderer);
                }) && ok;
            return ok;
        });
    };
    ASSERT_TRUE(render(&seen));
    struct Detach {
        std::function<bool(cricket::VideoRenderer *)> render;
        ~Detach() { render(nullptr); }
    } detach{render};
    me.room()->me()->slotTurnVideoOn(true);

    window.openSettings();
    const QStringList listed = items(window.list("cbVideoDevices"));
    QStringList sorted = listed;
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{"/dev/velmar-camera-blue", "/dev/velmar-camera-red"}));
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(window.list("cbVideoDevices")->currentText(), listed[0]);
    // The first listed camera runs until another is chosen.
    media_probes::FrameLog *log = seen.log().get();
    EXPECT_TRUE(media_probes::TurnsTo(log, 0, colourOf(listed[0])));

    for (int index : {1, 0}) {
        SCOPED_TRACE(listed[index].toStdString());
        window.choices.clear();
        const size_t from = log->colours().size();
        window.list("cbVideoDevices")->setCurrentIndex(index);
        EXPECT_EQ(window.choices, QStringList{"camera " + listed[index]});
        EXPECT_TRUE(media_probes::TurnsTo(log, from, colourOf(listed[index])));
        EXPECT_TRUE(member->mediaConnected());
    }
    EXPECT_EQ(window.failureBoxes, 0);

    // Closed and opened again with the second camera chosen: still chosen, nothing reported,
    // the picture stays.
    size_t from = log->colours().size();
    window.list("cbVideoDevices")->setCurrentIndex(1);
    EXPECT_TRUE(media_probes::TurnsTo(log, from, colourOf(listed[1])));
    window.choices.clear();
    window.settings()->findChild<QPushButton *>("btnSettingClose")->click();
    from = log->colours().size();
    window.openSettings();
    EXPECT_TRUE(window.choices.isEmpty()) << window.choices.join(", ").toStdString();
    EXPECT_EQ(window.list("cbVideoDevices")->currentText(), listed[1]);
    EXPECT_TRUE(media_probes::TurnsTo(log, from, colourOf(listed[1])));

    // The chosen camera is pulled out: its picture ends, the call goes on; the next refill
    // lists the other camera only and reports nothing.
    FakeCameras::Unplug(listed[1].toStdString());
    ASSERT_TRUE(waitFor([&] { return FakeCameras::Failures(listed[1].toStdString()) > 0; },
                        10000));
    window.choices.clear();
    window.openSettings();
    EXPECT_EQ(items(window.list("cbVideoDevices")), QStringList{listed[0]});
    EXPECT_TRUE(window.choices.isEmpty()) << window.choices.join(", ").toStdString();
    EXPECT_TRUE(member->mediaConnected());

    // Plugged in again: listed, and current again as the last chosen, silently; the other
    // camera chosen and then it again bring their pictures to the peer.
    for (const auto &camera : cameras)
        if (listed[1].toStdString() == camera.path)
            FakeCameras::Plug(camera);
    window.openSettings();
    EXPECT_EQ(window.list("cbVideoDevices")->currentText(), listed[1]);
    EXPECT_TRUE(window.choices.isEmpty()) << window.choices.join(", ").toStdString();
    for (const QString &camera : {listed[0], listed[1]}) {
        SCOPED_TRACE(camera.toStdString());
        from = log->colours().size();
        window.list("cbVideoDevices")->setCurrentText(camera);
        EXPECT_EQ(window.choices, QStringList{"camera " + camera});
        window.choices.clear();
        EXPECT_TRUE(media_probes::TurnsTo(log, from, colourOf(camera)));
    }
    EXPECT_TRUE(member->mediaConnected());
    EXPECT_EQ(window.failureBoxes, 0);
    // The renderer is detached first, while the peer's call client lives; then the clients go.
}

} // namespace
