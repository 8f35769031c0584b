/*
 * Turns requests to a room's calls into lines of text that a test can read back, and passes
 * made-up connection changes the other way. Requests reach the list through note() under a mutex,
 * so one thread may record while another reads. Connection changes travel as tasks to the
 * signalling thread, where the listener is called. A few display requests do nothing and leave no
 * line.
 */
#ifndef TESTS_SRC_MODEL_RECORDINGCALLS_H
#define TESTS_SRC_MODEL_RECORDINGCALLS_H

#include "kit/base/thread.h"

#include "model/RoomCalls.h"

#include <mutex>
#include <string>
#include <vector>

// Calls that only record what the models ask of them ("place <jid>", "hangup <jid>",
// "mute 1", ...) and report a call's connection when the test says so, on the signalling
// thread as the real ones do.
class RecordingCalls : public RoomCalls
{
public:
    explicit RecordingCalls(rtc::Thread *signalling) : m_signalling(signalling) {}

    // Any thread: the call with |nick| connected or broke.
    void fire(const std::string &nick, bool connected)
    {
        // Returns before the listener has run, so a test has to wait for the effect. The task
        // holds a plain pointer to this object, which must still exist when it runs; the listener
        // is tested inside the task because it belongs to that thread.
        m_signalling->PostTask([this, nick, connected] {
            if (m_listener)
                m_listener(nick, connected ? "connected" : "broken", connected);
        });
    }
    std::vector<std::string> record() const
    {
        // Hands out a copy, so callers can walk through it without holding the lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_record;
    }
    // The entries that start with |prefix|.
    std::vector<std::string> record(const std::string &prefix) const
    {
        std::vector<std::string> found;
        // A match counts only at position 0: "mute" finds "mute 1" but would not find "unmute 1".
        for (const std::string &line : record())
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }

    void setConnectionListener(ConnectionListener listener) override
    {
        // Takes no lock, so it has to be called on the signalling thread, where the task from
        // fire() reads the field.
        m_listener = std::move(listener);
    }
    bool placeCall(const std::string &peer) override
    {
        // Reports success at once, but no connection follows until the test calls fire().
        note("place " + peer);
        return true;
    }
    void hangUp(const std::string &peer) override { note("hangup " + peer); }
    void setMuted(bool muted) override { note(std::string("mute ") + (muted ? "1" : "0")); }
    void setCapture(bool on) override { note(std::string("capture ") + (on ? "1" : "0")); }
    void setPreviewEnabled(bool on) override { note(std::string("preview ") + (on ? "1" : "0")); }
    void setPreviewShown(bool) override {}
    void setRemoteVideoShown(const std::string &, bool) override {}
    void setVideoWindowsShown(bool) override {}
    void setRenderParent(uint64_t xWindowId) override
    {
        note("parent " + std::to_string(xWindowId));
    }
    void layoutVideo(int, int) override {}
    void resizeLocalPreview() override { note("preview placed"); }
    void setMouseCallback(MouseCallback callback) override
    {
        // An empty callback means removal and gets a line of its own, so a test can see both
        // attaching and detaching.
        note(callback ? "mouse callback" : "no mouse callback");
    }
    void setSpeakerVolume(int volume) override { note("speaker " + std::to_string(volume)); }
    void setMicrophoneVolume(int volume) override { note("mic " + std::to_string(volume)); }
    std::vector<std::string> devices(DeviceKind kind) override
    {
        // Each kind has exactly one device; kinds other than Camera share the sound name.
        return {kind == Camera ? "test camera" : "test sound"};
    }
    bool selectDevice(DeviceKind, const std::string &name) override
    {
        // Accepts names that begin with "test ", as those from devices() do, whatever the kind;
        // "other camera" is refused, which lets a test see a failed choice.
        return name.rfind("test ", 0) == 0;
    }
    void destroyRenderers() override { note("renderers gone"); }

private:
    void note(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_record.push_back(line);
    }

    rtc::Thread *const m_signalling;
    ConnectionListener m_listener; // signalling thread
    // Mutable so that the const record() can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_record;
};

#endif
