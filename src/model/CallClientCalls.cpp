// Kit headers first: Qt's keyword macros would break them.
#include "kit/base/logging.h"
#include "kit/media/mediadevices.h"
#include "kit/media/mediaengine.h"
#include "kit/p2p/callsessionclient.h"
#include "kit/xmpp/jid.h"
#include "vncjingle/callclient.h"
#include "vncjingle/gdivideorenderer.h"

#include "model/CallClientCalls.h"

RoomOptions::MakeCalls CallClientCalls::maker()
{
    return maker(Media());
}

// Two nested functions: the outer one installs a media factory in the client it is given and wraps
// that client; the inner one builds the engine for the worker thread it is called with. Each holds
// its own copy of |media|, so both can run after this call has returned.
RoomOptions::MakeCalls CallClientCalls::maker(Media media)
{
    return [media](rtc::Thread *, CallClient *client) -> std::unique_ptr<RoomCalls> {
        client->set_call_media_factory([media](rtc::Thread *worker) {
            cricket::MediaEngine::Options options;
            options.tone_hz = media.toneHz;
            auto engine = std::make_unique<cricket::MediaEngine>(worker, options);
            if (media.testDevices)
                engine->SetDevices(cricket::kTestToneDevice, cricket::kTestRecorderDevice,
                                   cricket::kTestCameraDevice);
            return std::unique_ptr<cricket::CallMedia>(std::move(engine));
        });
        return std::make_unique<CallClientCalls>(client);
    };
}

CallClientCalls::CallClientCalls(CallClient *client) : m_client(client)
{
    m_client->SignalCallConnectionState.connect(this, &CallClientCalls::onConnection);
}

CallClientCalls::~CallClientCalls()
{
    // The engine holds the preview window as a raw pointer, so it must let go before the member
    // frees it. The remote windows belong to the call client and are left to it.
    dropPreview();
}

void CallClientCalls::setConnectionListener(ConnectionListener listener)
{
    m_listener = std::move(listener);
}

void CallClientCalls::onConnection(std::string peer, std::string detail, bool connected)
{
    // Done before the listener is told, so that a listener asking for the peer's window can
    // already find it.
    if (connected)
        renderPeer(peer);
    // The listener gets only the node of the name, "anna" for "anna@host/pc", while the windows
    // are kept under the full name.
    if (m_listener)
        m_listener(buzz::Jid(peer).node(), detail, connected);
}

bool CallClientCalls::placeCall(const std::string &peer)
{
    cricket::CallOptions options;
    options.has_video = true;
    return m_client->PlaceCall(peer, options);
}

void CallClientCalls::hangUp(const std::string &peer)
{
    // An empty name would end every call.
    if (!peer.empty())
        m_client->HangupCall(peer);
}

void CallClientCalls::setMuted(bool muted)
{
    if (muted)
        m_client->MuteCall();
    else
        m_client->UnmuteCall();
}

void CallClientCalls::setCapture(bool on)
{
    if (on) {
        // The format follows the current layout, so it is set at each switch-on, before the
        // capturer is asked for.
        startCapture();
        m_client->SetCapturerForUser(std::string());
    } else {
        m_client->UpdateCapturerForUser(std::string());
    }
}

void CallClientCalls::startCapture()
{
    const cricket::VideoFormat format(m_layout.capture_width(), m_layout.capture_height(),
                                      VideoLayout::kCaptureIntervalNs);
    // A refused format is only logged; the callers go on to set up the capturer or the preview.
    if (!m_client->SetCaptureFormat(format))
        LOG(LS_WARNING) << "Could not start video capture.";
}

// Checks a stored window before handing it out, because the call client owns it and deletes it
// with its session. The pointer counts as good only while the call still lists the stored session
// id. Otherwise the entry is erased, so even a lookup can change m_remotes.
GdiVideoRenderer *CallClientCalls::remote(const std::string &peer)
{
    auto it = m_remotes.find(peer);
    if (it == m_remotes.end())
        return nullptr;
    for (cricket::Session *session : m_client->CallSessions(it->second.callId))
        if (session->id() == it->second.sessionId)
            return it->second.renderer;
    // The session ended: the call client deleted the window with it.
    m_remotes.erase(it);
    return nullptr;
}

// Makes the peer's window once its video is negotiated. Without a parent or a call, or when the
// peer has a window already, it does nothing, so it can be called again on each connection report
// and for each new parent.
void CallClientCalls::renderPeer(const std::string &peer)
{
    cricket::Call *call = m_client->call();
    if (!m_parent || !call || remote(peer))
        return;
    for (cricket::Session *session : m_client->CallSessions(call->id())) {
        if (session->remote_name() != peer || !call->HasMedia(session))
            continue;
        // Stays 0 when no video content names a remote stream, and then no window is made; with
        // several such contents the last one counts.
        uint32_t ssrc = 0;
        for (const cricket::NegotiatedContent &content : call->NegotiatedContents(session))
            if (content.media == cricket::CN_VIDEO && !content.remote_ssrcs.empty())
                ssrc = content.remote_ssrcs.front();
        if (!ssrc)
            return;
        const VideoLayout::Rect rect = m_layout.RemoteRect();
        auto renderer = std::make_unique<GdiVideoRenderer>(m_parent, rect.x, rect.y);
        // Ownership passes to the call client below; this pointer is kept for placing the window
        // and for m_remotes.
        GdiVideoRenderer *raw = renderer.get();
        raw->SetMouseCallback(m_mouseCallback);
        // Made now (hidden), so that it can be placed and shown before the first picture.
        raw->SetSize(m_layout.view_width(), m_layout.view_height(), 0);
        if (!m_client->AddStaticRenderedView(session->id(), ssrc, std::move(renderer)))
            return;
        m_remotes[peer] = Remote{call->id(), session->id(), ssrc, raw};
        placeRemote(raw, peer);
        return;
    }
}

void CallClientCalls::removeRemote(const std::string &peer)
{
    if (!remote(peer))
        return;
    // Copied because the erase destroys the entry, and erased first so that no entry points to the
    // window while the client removes it. The check above also keeps the [] from adding an entry.
    const Remote r = m_remotes[peer];
    m_remotes.erase(peer);
    m_client->RemoveStaticRenderedView(r.sessionId, r.ssrc);
}

void CallClientCalls::placeRemote(GdiVideoRenderer *renderer, const std::string &peer)
{
    const VideoLayout::Rect rect = m_layout.RemoteRect();
    renderer->MoveWindow(rect.x, rect.y, rect.width, rect.height);
    // Both switches must be on. A peer not yet named in setRemoteVideoShown() gets an entry that
    // reads false, so its window stays hidden.
    renderer->ShowWindow(m_windowsShown && m_remoteShown[peer]);
    // The preview has to stay above the remote window just placed.
    if (m_preview)
        m_preview->RaiseWindow();
}

// Returns a copy of the names because callers loop over it while calling remote() or
// removeRemote(), which can erase entries and would break a loop over m_remotes itself.
std::vector<std::string> CallClientCalls::remotePeers() const
{
    std::vector<std::string> peers;
    for (const auto &entry : m_remotes)
        peers.push_back(entry.first);
    return peers;
}

void CallClientCalls::setRemoteVideoShown(const std::string &peer, bool shown)
{
    // Kept even while the peer has no window: renderPeer() places a later one by it.
    m_remoteShown[peer] = shown;
    if (GdiVideoRenderer *r = remote(peer))
        placeRemote(r, peer);
}

void CallClientCalls::setVideoWindowsShown(bool shown)
{
    m_windowsShown = shown;
    for (const std::string &peer : remotePeers())
        if (GdiVideoRenderer *r = remote(peer))
            placeRemote(r, peer);
    placePreview();
}

// A parent of 0 takes the windows down and makes none, since renderPeer() and makePreview() both
// stop without a parent. m_previewEnabled is left alone, so the next parent brings the preview
// back.
void CallClientCalls::setRenderParent(uint64_t xWindowId)
{
    if (xWindowId == m_parent)
        return;
    // The windows of the old parent go; the new one gets its own.
    for (const std::string &peer : remotePeers())
        removeRemote(peer);
    dropPreview();
    // Set between the two halves: the old windows are gone by now, and renderPeer() and
    // makePreview() read it for the new ones.
    m_parent = static_cast<unsigned long>(xWindowId);
    if (cricket::Call *call = m_client->call())
        for (cricket::Session *session : m_client->CallSessions(call->id()))
            renderPeer(session->remote_name());
    if (m_previewEnabled)
        makePreview();
}

void CallClientCalls::setMouseCallback(MouseCallback callback)
{
    // Remembered for windows made later, then given to those that exist.
    m_mouseCallback = callback;
    for (const std::string &peer : remotePeers())
        if (GdiVideoRenderer *r = remote(peer))
            r->SetMouseCallback(callback);
    if (m_preview)
        m_preview->SetMouseCallback(callback);
}

void CallClientCalls::layoutVideo(int width, int height)
{
    if (!m_layout.Resize(width, height))
        return;
    // The shown state does not change; the call is made because it moves each window to its new
    // place.
    setVideoWindowsShown(m_windowsShown);
}

// Without a session client |f| is not run and the result is false. The callers here ignore the
// result, so their work on the window goes on.
bool CallClientCalls::onMedia(const std::function<bool(cricket::CallMedia *)> &f)
{
    cricket::CallSessionClient *client = m_client->call_session_client();
    return client && client->OnMedia(f);
}

void CallClientCalls::makePreview()
{
    // A window left from an earlier setPreviewEnabled(false) is used again and only needs
    // attaching to the engine.
    if (!m_preview) {
        if (!m_parent)
            return;
        const VideoLayout::Rect rect = m_layout.PreviewRect();
        m_preview = std::make_unique<GdiVideoRenderer>(m_parent, rect.x, rect.y);
        m_preview->SetMouseCallback(m_mouseCallback);
        m_preview->SetSize(rect.width, rect.height, 0);
    }
    GdiVideoRenderer *preview = m_preview.get();
    onMedia([preview](cricket::CallMedia *m) { return m->SetPreviewRenderer(preview); });
    placePreview();
}

void CallClientCalls::dropPreview()
{
    if (!m_preview)
        return;
    // The media threads let go of the window before it goes.
    onMedia([](cricket::CallMedia *m) { return m->SetPreviewRenderer(nullptr); });
    m_preview.reset();
}

void CallClientCalls::placePreview()
{
    if (!m_preview)
        return;
    const VideoLayout::Rect rect = m_layout.PreviewRect();
    m_preview->MoveWindow(rect.x, rect.y, rect.width, rect.height);
    m_preview->ShowWindow(m_windowsShown && m_previewShown);
    m_preview->RaiseWindow();
}

void CallClientCalls::setPreviewEnabled(bool enabled)
{
    m_previewEnabled = enabled;
    // Overrides an earlier setPreviewShown(), in both directions.
    m_previewShown = enabled;
    if (enabled) {
        startCapture();
        makePreview();
    } else if (m_preview) {
        // The window is detached and hidden but not deleted; dropPreview() does that.
        onMedia([](cricket::CallMedia *m) { return m->SetPreviewRenderer(nullptr); });
        placePreview();
    }
}

// Changes only the window's visibility; the engine stays attached to it, unlike with
// setPreviewEnabled(false).
void CallClientCalls::setPreviewShown(bool shown)
{
    m_previewShown = shown;
    placePreview();
}

void CallClientCalls::resizeLocalPreview()
{
    placePreview();
}

void CallClientCalls::setSpeakerVolume(int volume)
{
    m_client->SetSpeakerVolume(volume);
}

void CallClientCalls::setMicrophoneVolume(int volume)
{
    m_client->SetMicVolume(volume);
}

std::vector<std::string> CallClientCalls::devices(DeviceKind kind)
{
    std::vector<std::string> names;
    switch (kind) {
    case Camera:
        m_client->GetVideoCaptureDevices(&names);
        break;
    case AudioInput:
        m_client->GetAudioInputDevices(&names);
        break;
    case AudioOutput:
        m_client->GetAudioOutputDevices(&names);
        break;
    }
    return names;
}

bool CallClientCalls::selectDevice(DeviceKind kind, const std::string &name)
{
    switch (kind) {
    case Camera:
        return m_client->SetVideoCaptureDevice(name);
    case AudioInput:
        return m_client->SetAudioInputDevice(name);
    case AudioOutput:
        return m_client->SetAudioOutputDevice(name);
    }
    return false;
}

void CallClientCalls::destroyRenderers()
{
    m_client->DestroyRenderers();
    // The entries point to windows of the call client, so they go together with its renderers. The
    // preview is owned here and is detached and deleted separately.
    m_remotes.clear();
    dropPreview();
}

unsigned long CallClientCalls::remoteWindow(const std::string &peer)
{
    // Looked up through remote(), so a peer whose session has ended gives 0 and not an old handle.
    GdiVideoRenderer *r = remote(peer);
    return r ? r->GetWindowHandle() : 0;
}

unsigned long CallClientCalls::previewWindow() const
{
    return m_preview ? m_preview->GetWindowHandle() : 0;
}
