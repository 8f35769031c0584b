// Kit and remote-desktop headers first: Qt's keyword macros would break the kit's.
#include "kit/base/logging.h"
#include "kit/base/sigslot.h"
#include "kit/base/thread.h"
#include "rfb/common/AnsiStringStorage.h"
#include "rfb/common/Exception.h"
#include "rfb/common/LogWriter.h"
#include "rfb/server/RfbClientManager.h"
#include "rfb/server/RfbServer.h"
#include "vncjingle/RedirectLogger.h"
#include "vncjingle/callclient.h"
#include "vncjingle/tarnpubsubclient.h"
#include "vncjingle/vncjinglesocket.h"

#include "model/ChatroomMe.h"

#include "platform/GuiHandOver.h"
#include "model/MemberAccessList.h"
#include "model/RoomCalls.h"
#include "model/RoomKit.h"


// The sharing side's links to other threads: the RFB server's connection events (client
// threads) and the call client's accepted tunnels (signalling thread), whose peer nick
// becomes the peer's full JID before the server sees it.
class ChatroomMe::Sharing : public NewConnectionEvents, public sigslot::has_slots<>
{
public:
    explicit Sharing(ChatroomMe *me) : m_me(me), m_alive(me->m_alive) {}

    void onAuthenticated(const StringStorage *peerName) override
    {
        // The name is copied into a QString before posting, because the task runs later on the GUI
        // thread, when |peerName| may be gone.
        const QString peer = QString::fromUtf8(AnsiStringStorage(peerName).getString());
        // The task captures copies instead of this object, since stopSharing() may destroy the
        // Sharing before the task runs. The flag behind |alive| is cleared and read on the GUI
        // thread alone, so it needs no lock.
        ChatroomMe *me = m_me;
        std::shared_ptr<bool> alive = m_alive;
        m_me->m_handOver->post([me, alive, peer] {
            if (*alive)
                me->grantIfControlOn(peer);
        });
    }
    void onAuthFailed(const StringStorage *peerName) override
    {
        LOG(LS_WARNING) << "Desktop viewer refused: "
                        << AnsiStringStorage(peerName).getString();
    }
    void onDisconnect(const StringStorage *) override {}

    // Signalling thread.
    // |peer| is the full JID the tunnel came from: the server's access check sees it as it is.
    void onDesktopSocket(VncJingleSocket *socket, std::string peer)
    {
        // A tunnel that arrives while no server is set has nobody to take its socket, so the
        // socket is deleted here. The pointer is set and cleared through onKit, on the same thread
        // that runs this slot, so the two cannot overlap.
        if (!m_server) {
            delete socket;
            return;
        }
        m_server->onTunnelSocket(socket, peer);
    }
    RfbServer *m_server = nullptr; // set while connected

private:
    ChatroomMe *const m_me;
    const std::shared_ptr<bool> m_alive;
};

ChatroomMe::ChatroomMe(const QString &ownNick, const MemberParts &parts, GuiHandOver *handOver,
                       MemberAccessList *access, DesktopFactory *desktopFactory,
                       QObject *parent)
    : QObject(parent),
      m_nick(ownNick),
      m_parts(parts),
      m_handOver(handOver),
      m_access(access),
      m_desktopFactory(desktopFactory)
{
    // The user enters muted.
    onKit([](RoomKit &kit) {
        // The calls object can be absent, so each use of it through onKit checks first. Muting
        // here matches m_audioOn, which starts false.
        if (kit.calls)
            kit.calls->setMuted(true);
    });
}

// The flag is cleared first, so that a grant already posted to the GUI thread finds it false and
// does not touch the dead object. Sharing and capture are then ended on the kit's side, without
// publishing a state.
ChatroomMe::~ChatroomMe()
{
    *m_alive = false;
    stopSharing();
    if (m_videoOn)
        onKit([](RoomKit &kit) {
            if (kit.calls)
                kit.calls->setCapture(false);
        });
}

template <class F>
void ChatroomMe::onKit(F f)
{
    // |f| can be captured by reference because Invoke returns only after it has run. The caller's
    // thread is blocked meanwhile, so |f| must not wait for the GUI thread.
    RoomKit *kit = m_parts.kit;
    m_parts.signalling->Invoke<void>([kit, &f] { f(*kit); });
}

void ChatroomMe::slotTurnVideoOn(bool on)
{
    m_videoOn = on;
    onKit([on](RoomKit &kit) {
        if (kit.calls)
            kit.calls->setCapture(on);
        // Despite its name, the publish call gets the "on" state, not its inverse: turning video
        // on publishes true.
        if (kit.pubsub)
            kit.pubsub->PublishVideoMuteState(on, nullptr);
        if (kit.calls)
            kit.calls->setPreviewEnabled(on);
    });
    emit sigUpdateMemberPanelMyVideoStatus(on);
}

void ChatroomMe::slotTurnAudioOn(bool on)
{
    // The two calls below take opposite senses: for |on| true, true is published and setMuted gets
    // false.
    m_audioOn = on;
    onKit([on](RoomKit &kit) {
        if (kit.pubsub)
            kit.pubsub->PublishAudioMuteState(on, nullptr);
        if (kit.calls)
            kit.calls->setMuted(!on);
    });
    emit sigUpdateMemberPanelMyAudioStatus(on);
}

void ChatroomMe::slotTurnDesktopShareOn(bool on)
{
    // A repeated request ends here, so the server is not built twice and nothing is published or
    // emitted again.
    if (on == m_sharing)
        return;
    if (on) {
        // The call client is looked up on the signalling thread, like the other kit objects.
        // Without it no tunnel could reach the server, so sharing is refused before anything is
        // built.
        const bool tunnels = m_parts.signalling->Invoke<bool>(
            [this] { return m_parts.kit->callClient != nullptr; });
        if (!tunnels || !m_desktopFactory) {
            emit sigDesktopShareFailed(QStringLiteral("no desktop"));
            emit sigUpdateMemberPanelMyDesktopStatus(false);
            return;
        }
        m_logger = std::make_unique<RedirectLogger>();
        m_log = std::make_unique<LogWriter>(m_logger.get());
        m_events = std::make_unique<Sharing>(this);
        // The access check captures only the list, which this class does not own: the list must
        // live until the client manager is destroyed.
        MemberAccessList *access = m_access;
        try {
            m_manager = std::make_unique<RfbClientManager>(
                [access](const std::string &peer) { return access->containsUtf8(peer); },
                m_events.get(), m_log.get(), m_desktopFactory);
            // Each start of sharing builds a new manager, so a clipboard choice made while not
            // sharing is kept in m_allowRemoteCopy and applied here.
            m_manager->setClipboardToViewers(m_allowRemoteCopy);
            m_server = std::make_unique<RfbServer>(L"0.0.0.0", 5900, m_manager.get(), m_log.get());
        } catch (const Exception &e) {
            m_log->error(L"Failed to start main RFB server: \"%s\"", e.getMessage());
            const QString reason = QString::fromWCharArray(e.getMessage());
            // m_sharing is still false, so stopSharing() would return at once; the half-built
            // parts are taken down here instead, the server before the manager it uses.
            m_server.reset();
            m_manager.reset();
            m_events.reset();
            emit sigDesktopShareFailed(reason);
            emit sigUpdateMemberPanelMyDesktopStatus(false);
            return;
        }
        m_sharing = true;
        Sharing *events = m_events.get();
        RfbServer *server = m_server.get();
        // The relay gets its server before the signal is connected, and the state is published
        // last. A member that reacts to the published state thus finds the whole path in place.
        onKit([events, server](RoomKit &kit) {
            events->m_server = server;
            if (kit.callClient) {
                kit.callClient->SignalDesktopSocket.connect(events, &Sharing::onDesktopSocket);
                kit.callClient->SetDesktopShared(true);
            }
            if (kit.pubsub)
                kit.pubsub->PublishDesktopMuteState(true, nullptr);
        });
    } else {
        stopSharing();
        onKit([](RoomKit &kit) {
            if (kit.pubsub)
                kit.pubsub->PublishDesktopMuteState(false, nullptr);
        });
    }
    emit sigUpdateMemberPanelMyDesktopStatus(m_sharing);
}

void ChatroomMe::stopSharing()
{
    if (!m_sharing)
        return;
    // Cleared first, so a second call returns at the check above, for instance when the destructor
    // runs after the user has already stopped sharing.
    m_sharing = false;
    // The tunnels end first: the client manager's destructor waits for its client threads,
    // which their ended channels bring to an end.
    Sharing *events = m_events.get();
    onKit([events](RoomKit &kit) {
        if (kit.callClient) {
            kit.callClient->SetDesktopShared(false);
            kit.callClient->SignalDesktopSocket.disconnect(events);
        }
        // After the disconnect and this reset, the relay holds no pointer to the server that is
        // destroyed next.
        events->m_server = nullptr;
    });
    // Reverse order of construction: the server holds raw pointers to the manager and the log, the
    // manager to the events and the log, and the log writer to the logger. Each user must go
    // before what it points to.
    m_server.reset();
    m_manager.reset();
    m_events.reset();
    m_log.reset();
    m_logger.reset();
}

void ChatroomMe::grantIfControlOn(const QString &peer)
{
    // This reaches viewers that connect after control was turned on. The manager can be gone by
    // the time the posted report runs, if sharing was stopped in between.
    if (m_controlOn && m_manager)
        m_manager->setViewOnlyForPeer(peer.toStdString(), false);
}

void ChatroomMe::slotTurnDesktopControlOn(bool on)
{
    // The choice is remembered even while nothing is shared; grantIfControlOn() then applies it to
    // viewers of a later sharing.
    m_controlOn = on;
    onKit([on](RoomKit &kit) {
        if (kit.pubsub)
            kit.pubsub->PublishControlState(on, nullptr);
    });
    // View-only is the inverse of control, hence the negation: control on passes false.
    if (m_manager)
        m_manager->setViewOnlyForPeer(std::string(), !on);
    emit sigUpdateMemberPanelMyControlStatus(on);
}

void ChatroomMe::slotSetVolume(int value)
{
    onKit([value](RoomKit &kit) {
        if (kit.calls)
            kit.calls->setSpeakerVolume(value);
    });
}

void ChatroomMe::slotSetInputVolume(int value)
{
    // The old flag is read before it is overwritten, because it tells whether the previous value
    // was zero. Going from 0 to 40 unmutes and then sets 40; going from 40 to 0 mutes and leaves
    // the microphone volume as it was.
    const bool unmute = m_mutedByZeroVolume;
    m_mutedByZeroVolume = value == 0;
    onKit([unmute, value](RoomKit &kit) {
        if (!kit.calls)
            return;
        if (unmute)
            kit.calls->setMuted(false);
        if (value != 0)
            kit.calls->setMicrophoneVolume(value);
        else
            kit.calls->setMuted(true);
    });
}

void ChatroomMe::slotSetLocalShow(bool show)
{
    onKit([show](RoomKit &kit) {
        if (kit.calls)
            kit.calls->setPreviewShown(show);
    });
}

void ChatroomMe::slotSetAllowRemoteCopy(bool allowed)
{
    m_allowRemoteCopy = allowed;
    if (m_manager)
        m_manager->setClipboardToViewers(allowed);
}

void ChatroomMe::slotMeAudioMuteStateChange(const QString &, bool, bool) {}

void ChatroomMe::slotMeVideoMuteStateChange(const QString &, bool, bool) {}

void ChatroomMe::slotMeDesktopMuteStateChange(const QString &nick, bool, bool isOn)
{
    if (nick == m_nick)
        return;
    // The button's enabled state is the inverse of the other member's sharing: when that member
    // starts, this emits (false, false), and when it stops, (true, false).
    emit sigUpdateDisplayPanelDesktopStatus(!isOn, false);
}

void ChatroomMe::slotMeControlStateChange(const QString &, bool, bool)
{
    // Another member's "control" item says what that member allows on its own desktop; it
    // grants nothing on this one.
}
