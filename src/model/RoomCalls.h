#ifndef MODEL_ROOMCALLS_H
#define MODEL_ROOMCALLS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The audio and video calls of the room, as the room and member models use them: the call
// client with the media engine (CallClientCalls), or NoMediaCalls.
//
// Threads: every method runs on the signalling thread (the models send it there and wait),
// and the connection listener is called there.
class RoomCalls
{
public:
    enum DeviceKind { Camera, AudioInput, AudioOutput };

    // (peer nick, detail text, connected): a call's connection changed.
    using ConnectionListener =
        std::function<void(const std::string &nick, const std::string &detail, bool connected)>;

    virtual ~RoomCalls() = default;

    // Set once by the room, before anything else.
    virtual void setConnectionListener(ConnectionListener listener) = 0;

    // Calls the member with full JID |peer|; false when it cannot be placed.
    virtual bool placeCall(const std::string &peer) = 0;
    // Ends the call with |peer|, if any.
    virtual void hangUp(const std::string &peer) = 0;
    // Mutes (true) or unmutes the microphone in every call.
    virtual void setMuted(bool muted) = 0;
    // Starts or stops the camera and gives its picture to every call (or takes it back).
    // Started, it captures at the format that the last layout chose (see layoutVideo).
    virtual void setCapture(bool on) = 0;
    // The local preview: rendered at all (enabled), and its window shown. Enabling it starts
    // the camera again, at the format that the last layout chose.
    virtual void setPreviewEnabled(bool enabled) = 0;
    virtual void setPreviewShown(bool shown) = 0;
    // The remote video window of |peer|, and all remote video windows (hidden while a
    // shared desktop is shown in their place).
    virtual void setRemoteVideoShown(const std::string &peer, bool shown) = 0;
    virtual void setVideoWindowsShown(bool shown) = 0;
    // The native window (an X11 window id) whose children the video windows are: the
    // display panel's video area, given on entering and again after each full-screen
    // switch. The windows move into a new parent.
    virtual void setRenderParent(uint64_t xWindowId) = 0;
    // Lays the video windows out in the display area, and chooses the camera's format for
    // its next start: the area's size when it exceeds 640 x 480 in either direction, else
    // 640 x 480. A running camera keeps its format until it is started again.
    virtual void layoutVideo(int width, int height) = 0;
    // Places the local preview again for the display area's size, and shows or hides it as
    // last asked.
    virtual void resizeLocalPreview() = 0;
    // Pointer moves over the video windows, in screen coordinates, go to |callback| (null:
    // nowhere); it runs on the windows' own threads and must only queue the point. Given
    // before the windows are made; windows made later get it too.
    using MouseCallback = void (*)(int x, int y);
    virtual void setMouseCallback(MouseCallback callback) = 0;
    virtual void setSpeakerVolume(int volume) = 0;
    virtual void setMicrophoneVolume(int volume) = 0;
    // Device names (UTF-8) of a kind, and the choice of one; false when it cannot be used.
    virtual std::vector<std::string> devices(DeviceKind kind) = 0;
    virtual bool selectDevice(DeviceKind kind, const std::string &name) = 0;
    // Ends the video rendering; before the calls go.
    virtual void destroyRenderers() = 0;
};

#endif
