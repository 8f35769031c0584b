#ifndef MODEL_CALLCLIENTCALLS_H
#define MODEL_CALLCLIENTCALLS_H

#include "kit/base/sigslot.h"

#include "model/RoomCalls.h"
#include "model/RoomOptions.h"

#include "vncjingle/videolayout.h"

#include <map>
#include <memory>
#include <string>

class CallClient;
class GdiVideoRenderer;

// The room's calls over its call client with the media engine: audio and video with the
// members, their pictures in video windows inside the display panel's video area, the
// camera's own picture in the local preview at the area's lower right.
//
// The camera captures at the display area's size when that is larger than 640 x 480 in
// either direction, else at 640 x 480, 30 pictures per second. A new layout changes the
// running camera only when it is started again: when video is turned on or the preview is
// enabled.
//
// Remote video: once a call with a member connects, the member's picture gets a window
// filling the area (made when there is a render parent, else when one is given), hidden
// until the member's video is shown. The call client owns these windows and deletes them,
// detached from the engine first, when the member's session ends. The local preview is this
// object's own, detached from the engine before it goes.
//
// Threads: the signalling thread, as RoomCalls says; the windows run threads of their own.
class CallClientCalls : public RoomCalls, public sigslot::has_slots<>
{
public:
    // The media engine's devices: the system's, or the engine's test devices (a tone of
    // |toneHz|, a test-pattern camera, a recording sink) for tests.
    struct Media {
        bool testDevices = false;
        int toneHz = 440;
    };

    // The program's RoomOptions::makeCalls: gives the call client a media engine, made on
    // its media worker thread, and makes the calls over the client.
    static RoomOptions::MakeCalls maker();
    static RoomOptions::MakeCalls maker(Media media);

    // |client| outlives this object; its media engine, when it has one, is set already.
    explicit CallClientCalls(CallClient *client);
    ~CallClientCalls() override;

    void setConnectionListener(ConnectionListener listener) override;
    bool placeCall(const std::string &peer) override;
    void hangUp(const std::string &peer) override;
    void setMuted(bool muted) override;
    void setCapture(bool on) override;
    void setPreviewEnabled(bool enabled) override;
    void setPreviewShown(bool shown) override;
    void setRemoteVideoShown(const std::string &peer, bool shown) override;
    void setVideoWindowsShown(bool shown) override;
    void setRenderParent(uint64_t xWindowId) override;
    void layoutVideo(int width, int height) override;
    void resizeLocalPreview() override;
    void setMouseCallback(MouseCallback callback) override;
    void setSpeakerVolume(int volume) override;
    void setMicrophoneVolume(int volume) override;
    std::vector<std::string> devices(DeviceKind kind) override;
    bool selectDevice(DeviceKind kind, const std::string &name) override;
    void destroyRenderers() override;

    // For tests: the X window ids of the remote video window of |peer| (0: none) and of the
    // local preview.
    unsigned long remoteWindow(const std::string &peer);
    unsigned long previewWindow() const;

private:
    // The window of one member's session (the renderer is the call client's).
    struct Remote {
        uint32_t callId = 0;
        std::string sessionId;
        uint32_t ssrc = 0;
        GdiVideoRenderer *renderer = nullptr;
    };

    void onConnection(std::string peer, std::string detail, bool connected);
    // The live window of |peer|, or null (an entry whose session ended is dropped).
    GdiVideoRenderer *remote(const std::string &peer);
    // The peers that have (or had, until remote() looks) a window; a copy, as remote() and
    // removeRemote() change the map.
    std::vector<std::string> remotePeers() const;
    // Makes the window of |peer|'s running session when there is none and a parent exists.
    void renderPeer(const std::string &peer);
    void removeRemote(const std::string &peer);
    void placeRemote(GdiVideoRenderer *renderer, const std::string &peer);
    // Starts the camera at the capture format of the current layout; a running camera
    // changes to it.
    void startCapture();
    void makePreview();
    void dropPreview();
    void placePreview();
    bool onMedia(const std::function<bool(cricket::CallMedia *)> &f);

    CallClient *const m_client;
    ConnectionListener m_listener;
    std::map<std::string, Remote> m_remotes;   // by peer full JID
    std::map<std::string, bool> m_remoteShown; // by peer full JID; unknown: hidden
    bool m_windowsShown = true;
    unsigned long m_parent = 0;
    MouseCallback m_mouseCallback = nullptr;
    VideoLayout m_layout;
    bool m_previewEnabled = false;
    bool m_previewShown = false;
    std::unique_ptr<GdiVideoRenderer> m_preview;
};

#endif
