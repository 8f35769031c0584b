// Kit and remote-desktop headers first: Qt's keyword macros would break the kit's.
#include "kit/base/logging.h"
#include "kit/base/thread.h"
#include "rfb/common/AnsiStringStorage.h"
#include "rfb/viewer/RemoteViewerCore.h"
#include "vncjingle/RedirectLogger.h"

#include "model/ChatroomMember.h"

#include "model/DesktopViewFactory.h"
#include "model/MemberViewerTunnel.h"
#include "model/ModelTimer.h"
#include "model/RoomKit.h"
#include "model/RoomCalls.h"
#include "model/TimerFactory.h"

namespace {

// Notices shown to the user: the other side turned desktop sharing on or off, or desktop control
// on or off. They are read with QString::fromUtf8, so the literals must stay UTF-8.
const char *const NoticeDesktopOn = "对方开启了桌面共享";
const char *const NoticeDesktopOff = "对方关闭了桌面共享";
const char *const NoticeControlOn = "对方开启了桌面控制";
const char *const NoticeControlOff = "对方关闭了桌面控制";

} // namespace

bool ChatroomMember::placesCall(const QString &ownNick, const QString &peerNick)
{
    // Both sides must reach opposite answers for two different names, so the comparison uses raw
    // bytes and no locale.
    const QByteArray own = ownNick.toUtf8();
    const QByteArray peer = peerNick.toUtf8();
    const int common = std::min(own.size(), peer.size());
    for (int i = 0; i < common; ++i) {
        // The cast matters for non-ASCII names: "é" starts with byte 195 and "z" is 122, so "é" is
        // greater, whereas a signed char would make 195 negative and turn the result round.
        const auto a = static_cast<unsigned char>(own[i]);
        const auto b = static_cast<unsigned char>(peer[i]);
        if (a != b)
            return a > b;
    }
    // Here one name is a prefix of the other: "bobby" calls "bob", because 5 > 3. Equal names give
    // false.
    return own.size() > peer.size();
}

ChatroomMember::ChatroomMember(const RoomMember &member, const QString &ownNick,
                               const MemberParts &parts, QObject *parent)
    : QObject(parent), m_member(member), m_ownNick(ownNick), m_parts(parts)
{
    // The callbacks capture this object as a raw pointer, so the destructor stops all four timers
    // before anything else.
    TimerFactory *timers = m_parts.timers;
    m_desktopReconnectTimer = timers->makeTimer(nick(), "desktopReconnect", TimerIntervalMs,
                                                [this] { onDesktopReconnectTimeout(); });
    m_mediaReconnectTimer = timers->makeTimer(nick(), "mediaReconnect", TimerIntervalMs,
                                              [this] { onMediaReconnectTimeout(); });
    m_desktopConnectingWaitTimer =
        timers->makeTimer(nick(), "desktopConnectingWait", TimerIntervalMs,
                          [this] { onDesktopConnectingWaitTimeout(); });
    m_mediaConnectingWaitTimer =
        timers->makeTimer(nick(), "mediaConnectingWait", TimerIntervalMs,
                          [this] { onMediaConnectingWaitTimeout(); });
}

ChatroomMember::~ChatroomMember()
{
    m_desktopReconnectTimer->stop();
    m_mediaReconnectTimer->stop();
    m_desktopConnectingWaitTimer->stop();
    m_mediaConnectingWaitTimer->stop();
    // The viewer goes before the view, because the core was started with a raw pointer to it.
    dropViewer();
    m_view.reset();
}

template <class F>
void ChatroomMember::onCalls(F f)
{
    // The calls pointer is tested on the signalling thread, inside the same Invoke that uses it,
    // so it cannot vanish there between the test and the call. |f| may hold references to the
    // caller's locals, since the caller waits.
    RoomKit *kit = m_parts.kit;
    m_parts.signalling->Invoke<void>([kit, &f] {
        if (kit->calls)
            f(kit->calls.get());
    });
}

void ChatroomMember::HangupMemberCall()
{
    LOG(LS_INFO) << "addtest-reconnect:HangupMemberCall----" << nick().toStdString();
    const std::string peer = m_member.fullJid.toStdString();
    onCalls([&peer](RoomCalls *calls) { calls->hangUp(peer); });
}

void ChatroomMember::resizeDesktopView(const QSize &size)
{
    if (m_view)
        m_view->resizeTo(size.width(), size.height());
}

void ChatroomMember::slotMemberAudioMuteStateChange(const QString &nick, bool, bool isOn)
{
    if (nick != this->nick())
        return;
    m_audioOn = isOn;
    emit sigUpdateMemberPanelAudioStatus(isOn);
}

void ChatroomMember::slotMemberVideoMuteStateChange(const QString &nick, bool, bool isOn)
{
    if (nick != this->nick())
        return;
    m_videoOn = isOn;
    const std::string peer = m_member.fullJid.toStdString();
    onCalls([&](RoomCalls *calls) { calls->setRemoteVideoShown(peer, isOn); });
    emit sigUpdateMemberPanelVideoStatus(isOn);
}

void ChatroomMember::slotMemberControlStateChange(const QString &nick, bool, bool isOn)
{
    // "control:<nick>" is published by the sharer <nick> itself: it lets its viewers control.
    if (nick != this->nick())
        return;
    m_controlGranted = isOn;
    emit sigUpdateMemberPanelControlStatus(isOn);
    emit sigNotifyUserStateChanged(QString::fromUtf8(isOn ? NoticeControlOn : NoticeControlOff));
}

void ChatroomMember::slotMemberDesktopMuteStateChange(const QString &nick, bool, bool isOn)
{
    if (nick != this->nick())
        return;
    if (isOn) {
        m_desktopShared = true;
        m_videoWindowsShown = false;
        onCalls([](RoomCalls *calls) { calls->setVideoWindowsShown(false); });
        // A repeated "on" finds the core in place and starts no second viewer, though the notice
        // and the panel signal are sent again.
        if (!m_core && m_parts.views) {
            // A new view scales as the settings say; one kept keeps the user's last choice.
            if (!m_view)
                m_view = m_parts.views->makeView(m_member.fullJid);
            startViewer();
        }
        emit sigNotifyUserStateChanged(QString::fromUtf8(NoticeDesktopOn));
        emit sigUpdateMemberPanelDesktopStatus(true);
        return;
    }
    // Cleared before the viewer is dropped, so that a late report of the broken tunnel returns
    // early in slotMemberDesktopConnectionStateChange() and does not start the reconnect timer
    // again.
    m_desktopShared = false;
    m_videoWindowsShown = true;
    m_desktopReconnectTimer->stop();
    m_desktopConnectingWaitTimer->stop();
    onCalls([](RoomCalls *calls) { calls->setVideoWindowsShown(true); });
    dropViewer();
    m_view.reset();
    m_desktopConnected = false;
    emit sigNotifyUserStateChanged(QString::fromUtf8(NoticeDesktopOff));
    emit sigUpdateMemberPanelDesktopStatus(false);
}

void ChatroomMember::startViewer()
{
    // Callers make sure that m_view exists and m_core does not: replacing the tunnel under a
    // living core would leave that core with a dangling pointer. The logger is made once and kept
    // for later retries.
    if (!m_viewerLog)
        m_viewerLog = std::make_unique<RedirectLogger>();
    m_tunnel = std::make_unique<MemberViewerTunnel>(m_parts.kit, m_parts.signalling);
    m_core = std::make_unique<RemoteViewerCore>(m_tunnel.get(), m_viewerLog.get());
    m_view->setViewerCore(m_core.get());
    StringStorage peer;
    AnsiStringStorage(m_member.fullJid.toUtf8().constData()).toStringStorage(&peer);
    m_core->start(&peer, m_view.get(), false);
}

void ChatroomMember::dropViewer()
{
    if (!m_core)
        return;
    // The view is detached first, so that it does not keep a pointer to the core destroyed below.
    // The tunnel goes last because the core was built on it.
    if (m_view)
        m_view->setViewerCore(nullptr);
    m_core->stop();
    m_core.reset();
    m_tunnel.reset();
}

void ChatroomMember::slotMemberDesktopConnectionStateChange(const QString &fullJid,
                                                            bool connected)
{
    // Unlike the other state slots this one matches the full JID, not the nick. Reports that
    // arrive after the member stopped sharing are ignored.
    if (fullJid != m_member.fullJid || !m_desktopShared || !m_view)
        return;
    if (connected) {
        if (m_desktopConnected)
            return;
        m_view->setVisible(true);
    } else {
        // A broken view, or a retry that failed before it connected: try again for as long
        // as the member shares.
        m_view->setVisible(false);
        if (m_core) {
            LOG(LS_INFO) << "Desktop tunnel to " << fullJid.toStdString()
                         << " down, viewer dropped, reconnecting";
            dropViewer();
        }
        // The failure is already known, so the wait for this attempt is over. Left running, the
        // timer could fire during the next attempt and cut it short.
        m_desktopConnectingWaitTimer->stop();
        // A second failure report must not restart a running timer, or repeated reports would keep
        // pushing the retry back.
        if (!m_desktopReconnectTimer->isActive())
            m_desktopReconnectTimer->start();
        emit sigCloseFullWindows(false);
        // A retry that failed before connecting gets this far, so it is tried again, but the panel
        // already shows "not connected" and is not told twice.
        if (!m_desktopConnected)
            return;
    }
    m_desktopConnected = connected;
    emit sigUpdateMemberPanelDesktopConnectionStatus(connected);
}

void ChatroomMember::onDesktopReconnectTimeout()
{
    // A living core means that an attempt is under way or connected, so no second one is started.
    if (!m_desktopShared || !m_view || m_core)
        return;
    LOG(LS_VERBOSE) << "startDesktop now...";
    startViewer();
    // With no report at all, a break at 0 s leads to an attempt at 5 s, its end at 10 s and the
    // next attempt at 15 s. A reported failure shortens this: failing at 6 s brings the next
    // attempt at 11 s.
    m_desktopConnectingWaitTimer->start();
}

void ChatroomMember::onDesktopConnectingWaitTimeout()
{
    // A successful connection does not stop this timer, so this check is what keeps a working
    // viewer from being dropped.
    if (!m_desktopShared || m_desktopConnected)
        return;
    // The retry has not connected yet: give it up and try again.
    dropViewer();
    m_desktopReconnectTimer->start();
}

void ChatroomMember::slotMemberConnectionStateChange(const QString &nick, const QString &detail,
                                                     bool connected)
{
    // m_mediaConnected starts false, so a call that fails before it ever connected changes nothing
    // here and starts no timer; only the loss of an established call does.
    if (nick != this->nick() || connected == m_mediaConnected)
        return;
    if (!connected) {
        LOG(LS_INFO) << "addtest-reconnect:begin to reconnect 5s";
        // Each new break allows the side that does not place calls one hang-up again.
        m_brokenCallHungUp = false;
        m_mediaReconnectTimer->start();
        emit sigCloseFullWindows(false);
    } else {
        m_mediaReconnectTimer->stop();
        m_mediaConnectingWaitTimer->stop();
    }
    m_mediaConnected = connected;
    emit sigUpdateMemberPanelConnectionStatus(detail, connected);
}

void ChatroomMember::onMediaReconnectTimeout()
{
    if (m_mediaConnected) {
        LOG(LS_INFO) << "addtest-reconnect:media_connected_ = true, have connected";
        return;
    }
    // This side starts no further timer: it ends its half of the broken call and leaves the next
    // step to the caller.
    if (!placesCall(m_ownNick, nick())) {
        // The caller calls again; ending its new call here would only break that one too.
        if (!m_brokenCallHungUp) {
            m_brokenCallHungUp = true;
            HangupMemberCall();
        }
        return;
    }
    // The old call is ended before the new one is asked for, so the two do not overlap for the
    // same peer.
    HangupMemberCall();
    emit sigPlaceCall(nick());
    m_mediaConnectingWaitTimer->start();
}

void ChatroomMember::onMediaConnectingWaitTimeout()
{
    // Going back to the reconnect timer closes the loop: 5 s of waiting for the connection plus 5
    // s before the next call make the 10 s cycle.
    if (!m_mediaConnected)
        m_mediaReconnectTimer->start();
}

void ChatroomMember::slotSetViewScale(bool fit)
{
    // Without a view the choice is not stored. A view that exists is kept across reconnects, and
    // its scaling with it, until the member stops sharing.
    if (!m_view)
        return;
    m_view->setScaleToFit(fit);
    m_view->setVisible(true);
}
