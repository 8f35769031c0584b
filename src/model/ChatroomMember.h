#ifndef MODEL_CHATROOMMEMBER_H
#define MODEL_CHATROOMMEMBER_H

#include "model/ChatroomMemberInterface.h"
#include "model/MemberParts.h"
#include "model/RoomMember.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <memory>

class ModelTimer;
class RemoteDesktopView;
class RemoteViewerCore;
class ViewerTunnel;
class Logger;

// A remote member of the open room: follows its published states, keeps the call to it alive
// and, while it shares its desktop, shows that desktop through a viewer core and a view.
//
// GUI thread. The state and connection slots hear about every member; each acts only on
// events of its own nick. The four timers come from the room's TimerFactory.
//
// The call: when an established call breaks, the reconnect timer runs; when it fires and the
// call is still down, the side that places calls (the greater user name, see placesCall) hangs
// up and asks for a new call (sigPlaceCall), then waits for the connecting-wait timer and
// tries again, every 10 s until connected. The other side hangs its broken call up once and
// then waits to be called, so that it never ends the caller's new call.
//
// The desktop: while the member shares, a broken or failed tunnel is retried on the timers
// for as long as the member shares.
class ChatroomMember : public QObject, public ChatroomMemberInterface
{
    Q_OBJECT

public:
    static constexpr int TimerIntervalMs = 5000;

    // Whether the local user |ownNick| places the call with |peerNick|: only when its name
    // is greater byte by byte (UTF-8, unsigned bytes, a proper prefix being smaller).
    static bool placesCall(const QString &ownNick, const QString &peerNick);

    ChatroomMember(const RoomMember &member, const QString &ownNick, const MemberParts &parts,
                   QObject *parent = nullptr);
    ~ChatroomMember() override;

    const RoomMember &member() const { return m_member; }
    QString nick() const { return m_member.nick; }

    bool videoOn() const override { return m_videoOn; }
    bool videoWindowsShown() const override { return m_videoWindowsShown; }
    bool desktopShared() const override { return m_desktopShared; }
    bool audioOn() const { return m_audioOn; }
    bool controlGranted() const { return m_controlGranted; }
    bool mediaConnected() const { return m_mediaConnected; }
    bool desktopConnected() const { return m_desktopConnected; }
    RemoteDesktopView *desktopView() const { return m_view.get(); }
    bool hasViewerCore() const { return m_core != nullptr; }

    // Ends the call with this member.
    void HangupMemberCall();
    // Lays the desktop view over the shared-view frame of |size|.
    void resizeDesktopView(const QSize &size);

public slots:
    void slotMemberAudioMuteStateChange(const QString &nick, bool wasOn, bool isOn);
    void slotMemberVideoMuteStateChange(const QString &nick, bool wasOn, bool isOn);
    void slotMemberDesktopMuteStateChange(const QString &nick, bool wasOn, bool isOn);
    void slotMemberControlStateChange(const QString &nick, bool wasOn, bool isOn);
    void slotMemberConnectionStateChange(const QString &nick, const QString &detail,
                                         bool connected);
    // The tunnel that shows this member's desktop here (the peer's full JID) connected or
    // broke.
    void slotMemberDesktopConnectionStateChange(const QString &fullJid, bool connected);
    void slotSetViewScale(bool fit);

signals:
    void sigUpdateMemberPanelVideoStatus(bool on);
    void sigUpdateMemberPanelAudioStatus(bool on);
    void sigUpdateMemberPanelDesktopStatus(bool on);
    void sigUpdateMemberPanelControlStatus(bool on);
    void sigUpdateMemberPanelConnectionStatus(const QString &detail, bool connected);
    void sigUpdateMemberPanelDesktopConnectionStatus(bool connected);
    void sigPlaceCall(const QString &nick);
    void sigNotifyUserStateChanged(const QString &notice);
    // The display panel leaves full screen (false).
    void sigCloseFullWindows(bool keep);

private:
    void onDesktopReconnectTimeout();
    void onMediaReconnectTimeout();
    void onDesktopConnectingWaitTimeout();
    void onMediaConnectingWaitTimeout();
    void startViewer();
    void dropViewer();
    // Runs |f| with the calls on the signalling thread and waits; nothing once they are gone.
    template <class F>
    void onCalls(F f);

    const RoomMember m_member;
    const QString m_ownNick;
    const MemberParts m_parts;

    bool m_videoOn = false;
    bool m_videoWindowsShown = true;
    bool m_audioOn = false;
    bool m_desktopShared = false;
    bool m_controlGranted = false;
    bool m_mediaConnected = false;
    bool m_desktopConnected = false;
    bool m_brokenCallHungUp = false; // the non-caller's one hang-up of a broken call

    std::unique_ptr<Logger> m_viewerLog;
    std::unique_ptr<RemoteDesktopView> m_view;
    std::unique_ptr<ViewerTunnel> m_tunnel;
    std::unique_ptr<RemoteViewerCore> m_core;

    std::unique_ptr<ModelTimer> m_desktopReconnectTimer;
    std::unique_ptr<ModelTimer> m_mediaReconnectTimer;
    std::unique_ptr<ModelTimer> m_desktopConnectingWaitTimer;
    std::unique_ptr<ModelTimer> m_mediaConnectingWaitTimer;
};

#endif
