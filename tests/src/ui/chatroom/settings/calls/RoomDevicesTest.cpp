// Kit headers first (through RoomWindow.h): Qt's keyword macros would break them.
#include "../RoomWindow.h"

#include "model/CallClientCalls.h"
#include "tests/support/GLibQuarkBlock.h"
#include "tests/support/PrivatePulseAudio.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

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
    auto systemDevices = me.configure;
    me.configure = [&](RoomOptions &o) {
        systemDevices(o);
        o.makeCalls = CallClientCalls::maker(); // the system's devices, as the program's
    };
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

} // namespace
