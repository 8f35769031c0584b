// Kit headers first: Qt's keyword macros would break them.
#include "kit/base/logging.h"
#include "kit/base/sigslot.h"
#include "kit/base/thread.h"
#include "kit/xmpp/chatroommodule.h"
#include "kit/xmpp/xmppclient.h"
#include "vncjingle/callclient.h"
#include "vncjingle/tarnpubsubclient.h"

#include "model/ChatroomImpl.h"

#include "model/Base64.h"
#include "model/CallClientCalls.h"
#include "model/ChatroomMe.h"
#include "model/ChatroomMember.h"
#include "model/NoMediaCalls.h"
#include "model/QtTimerFactory.h"
#include "model/RoomCalls.h"
#include "model/RoomKit.h"
#include "model/VelmarConfig.h"
#include "model/XmppPubsubHandler.h"

#include <future>
#include <set>

// The room's receiver of kit signals, on the signalling thread: the call client's tunnel
// reports go to the GUI thread, and the answers to the retraction of the own states
// are counted for the leaving GUI thread.
class ChatroomImpl::KitRelay : public sigslot::has_slots<>
{
public:
    explicit KitRelay(ChatroomImpl *room) : m_room(room) {}

    // Runs on the signalling thread, so the room's signal is not emitted here but from a task of
    // the hand-over. The JID comes by value and is turned into a QString copy that the task owns.
    void onDesktopState(std::string jid, bool outgoing, bool connected)
    {
        if (!outgoing)
            return; // a peer's view of the local desktop: no member model's business
        // The task captures the room and not the relay: the room's destructor resets the relay
        // before the room itself has gone, so a queued task must not depend on it.
        ChatroomImpl *room = m_room;
        const QString peer = QString::fromStdString(jid);
        room->m_handOver.post(
            [room, peer, connected] { emit room->sigDesktopConnectionStateChange(peer, connected); });
    }
    // A result and an error count alike: the leaving room only needs to know that the server has
    // answered, not how.
    void onPublishResult(const std::string &taskId) { answered(taskId); }
    void onPublishError(const std::string &taskId, const buzz::XmlElement &) { answered(taskId); }

    // Waits (through |done|) for the answers to |taskIds|; false when there are none.
    bool expect(const std::vector<std::string> &taskIds, std::shared_ptr<std::promise<void>> done)
    {
        // Runs on the signalling thread in the same call that sent the requests, so the ids are on
        // record before that thread handles their answers.
        m_pending.insert(taskIds.begin(), taskIds.end());
        if (m_pending.empty())
            return false;
        // Kept only when something is pending. With no ids nothing would ever fulfil the promise,
        // and a caller that waited would sit out its whole timeout.
        m_done = std::move(done);
        return true;
    }

private:
    // Crosses one id off and fulfils the promise with the last one. With ids a, b and c expected,
    // the answers to a and b only shrink the set, and the one to c wakes the GUI thread.
    void answered(const std::string &taskId)
    {
        // Ordinary publishes report through the same signals. Their ids are not in the set, so
        // erase returns 0 and they change nothing.
        if (m_pending.erase(taskId) && m_pending.empty() && m_done) {
            m_done->set_value();
            // Dropped at once, as setting the value of a promise a second time throws.
            m_done.reset();
        }
    }

    ChatroomImpl *const m_room;
    // Touched on the signalling thread only, by expect and answered, so it needs no lock.
    std::set<std::string> m_pending;
    // Shared with retractOwnStates: when its wait times out and it returns, this reference keeps
    // the promise alive for a late answer.
    std::shared_ptr<std::promise<void>> m_done;
};

// The returned function holds its own copy of the options, and each room it makes gets a further
// copy. The pointers inside are shared by all these rooms.
RoomFactory ChatroomImpl::factory(RoomOptions options)
{
    return [options](void *, const QString &roomId, buzz::XmppClient *client,
                     rtc::Thread *signalling,
                     const cricket::RelayInfo &relayInfo) -> std::unique_ptr<OpenRoom> {
        return std::make_unique<ChatroomImpl>(roomId, client, signalling, relayInfo, options);
    };
}

RoomOptions ChatroomImpl::optionsFrom(VelmarConfig &config)
{
    RoomOptions options;
    options.serverDomain = config.getServerDomain().toStdString();
    options.chatroomDomain = config.getChatroomDomain().toStdString();
    options.resourceName = config.getResourceName().toStdString();
    options.portAllocatorFlags = config.getTransferOpt();
    options.makeCalls = CallClientCalls::maker();
    return options;
}

// Builds in a fixed order: the kit objects in one call on the signalling thread, then the two
// handlers and their Qt connections on the GUI thread, then the kit's signals in a second call.
// Joining the engine is the last step, so no event of the room can arrive before its receivers are
// in place.
ChatroomImpl::ChatroomImpl(const QString &roomId, buzz::XmppClient *client,
                           rtc::Thread *signalling, const cricket::RelayInfo &relayInfo,
                           RoomOptions options, QObject *parent)
    : QObject(parent),
      m_roomId(roomId),
      m_signalling(signalling),
      m_options(std::move(options)),
      m_ownNick(QString::fromStdString(
          signalling->Invoke<std::string>([client] { return client->jid().node(); }))),
      m_kit(std::make_unique<RoomKit>())
{
    // A factory from the options is used as it is and stays the caller's. Without one the room
    // makes and owns its own, declared ahead of the models so that it is destroyed after them.
    TimerFactory *timers = m_options.timers;
    if (!timers) {
        m_ownTimers = std::make_unique<QtTimerFactory>();
        timers = m_ownTimers.get();
    }
    // The bundle handed to every member model and to the local one. It holds bare pointers, among
    // them the one to the kit, so the models have to go before the kit does.
    m_parts.signalling = m_signalling;
    m_parts.kit = m_kit.get();
    m_parts.timers = timers;
    m_parts.views = m_options.views;

    const std::string room = m_roomId.toStdString();
    const std::string own = m_ownNick.toStdString();
    onKit<void>([&] {
        m_kit->callClient = std::make_unique<CallClient>(m_signalling, client, relayInfo);
        m_kit->callClient->set_portallocator_flags(m_options.portAllocatorFlags);
        m_kit->callClient->set_local_addresses(m_options.localAddresses);
        // Members call each other as they meet: a call from a member is answered at once.
        m_kit->callClient->set_auto_accept(true);
        // A desktop appears sooner when its tunnel needs no gathering first.
        m_kit->callClient->set_spare_tunnels(true);
        // The maker receives the call client, so the client must exist and be set up first.
        // Without a maker NoMediaCalls stands in, and the code below needs no null check.
        m_kit->calls = m_options.makeCalls
                           ? m_options.makeCalls(m_signalling, m_kit->callClient.get())
                           : std::make_unique<NoMediaCalls>();
        // The user enters muted, before any call can be placed: members that are already
        // in the room are called before the room confirms the entry.
        m_kit->calls->setMuted(true);
        m_kit->calls->setMouseCallback(m_options.videoMouseCallback);
        m_kit->pubsub = std::make_unique<TarnPubSubClient>(
            client, buzz::Jid(room, "pubsub." + m_options.serverDomain, ""), own,
            buzz::Jid(room, m_options.chatroomDomain, ""));
        m_kit->module = std::make_unique<buzz::XmppChatroomModule>();
        m_kit->module->set_nickname(own);
        m_relay = std::make_unique<KitRelay>(this);
    });
    // The identity that the handler's signals carry. It is derived from the module, so it can only
    // be set once the module exists, and isThisRoom compares against it.
    m_moduleId = XmppChatroomHandlerImpl::roomId(m_kit->module.get());
    // Both handlers get bare pointers to m_handOver, and this one also to m_access, which the
    // local member shares. Those members are declared before the handlers and so outlive them.
    m_roomHandler = std::make_unique<XmppChatroomHandlerImpl>(
        &m_handOver, m_kit->callClient.get(), &m_access, m_options.serverDomain, m_options.resourceName);
    m_pubsubHandler = std::make_unique<XmppPubsubHandler>(&m_handOver, m_kit->pubsub.get());

    XmppChatroomHandlerImpl *rh = m_roomHandler.get();
    connect(rh, &XmppChatroomHandlerImpl::sigChatroomEnteredStatus, this,
            &ChatroomImpl::slotChatroomEnteredStatus);
    connect(rh, &XmppChatroomHandlerImpl::sigChatroomExitedStatus, this,
            &ChatroomImpl::slotChatroomExitedStatus);
    connect(rh, &XmppChatroomHandlerImpl::sigMemberEntered, this,
            &ChatroomImpl::slotMemberEntered);
    connect(rh, &XmppChatroomHandlerImpl::sigMemberExited, this, &ChatroomImpl::slotMemberExited);
    connect(rh, &XmppChatroomHandlerImpl::sigMessageReceived, this,
            &ChatroomImpl::slotMessageReceived);
    XmppPubsubHandler *ph = m_pubsubHandler.get();
    connect(ph, &XmppPubsubHandler::sigAudioMuteStateChange, this,
            &ChatroomImpl::slotAudioMuteStateChange);
    connect(ph, &XmppPubsubHandler::sigVideoMuteStateChange, this,
            &ChatroomImpl::slotVideoMuteStateChange);
    connect(ph, &XmppPubsubHandler::sigDesktopMuteStateChange, this,
            &ChatroomImpl::slotDesktopMuteStateChange);
    connect(ph, &XmppPubsubHandler::sigControlStateChange, this,
            &ChatroomImpl::slotControlStateChange);
    // The room listens to its own signal: slotMemberEntered emits it for a new member, and
    // slotPlaceCall then decides whether this side calls.
    connect(this, &ChatroomImpl::sigPlaceCall, this, &ChatroomImpl::slotPlaceCall);

    onKit<void>([&] {
        KitRelay *relay = m_relay.get();
        m_kit->callClient->SignalDesktopConnectionState.connect(relay,
                                                                &KitRelay::onDesktopState);
        // Each kind of state has its own pair of signals. All of them lead to the same two slots,
        // since the task id alone tells the relay what was answered.
        for (int s = 0; s < TarnPubSubClient::kStateCount; ++s) {
            m_kit->pubsub->SignalPublishResult[s].connect(relay, &KitRelay::onPublishResult);
            m_kit->pubsub->SignalPublishError[s].connect(relay, &KitRelay::onPublishError);
        }
        m_pubsubHandler->connectPubSubSignals();
        // The listener is called on the signalling thread. It makes its QString copies there, and
        // the task owns them when it emits on the GUI thread.
        m_kit->calls->setConnectionListener(
            [this](const std::string &nick, const std::string &detail, bool connected) {
                const QString who = QString::fromStdString(nick);
                const QString text = QString::fromStdString(detail);
                m_handOver.post([this, who, text, connected] {
                    emit sigConnectionStateChange(who, text, connected);
                });
            });
        // Set before the module joins the engine, because from then on stanzas can reach it and
        // need a handler.
        m_kit->module->set_chatroom_handler(m_roomHandler.get());
        m_kit->module->RegisterEngine(client->engine());
    });
}

// Takes the room down from the outside in: panels, models, the user's published states, the stay
// in the room, the kit, and last the handlers that the kit's objects report to.
ChatroomImpl::~ChatroomImpl()
{
    // Emitted while the models still exist, so the panels can let go of their pointers to them
    // first.
    emit sigClearContent();
    m_members.clear();
    m_me.reset();
    // Skipped when the session has closed, as no answer could come and the wait would be for
    // nothing, and when the user is not in the room, either never admitted or already put out.
    if (!m_sessionClosed && m_entered)
        retractOwnStates();
    onKit<void>([this] {
        buzz::XmppChatroomModule *module = m_kit->module.get();
        // An entry that is still waiting for its confirmation is withdrawn too. In other states
        // there is nothing to leave.
        if (module
            && (module->state() == buzz::XMPP_CHATROOM_STATE_IN_ROOM
                || module->state() == buzz::XMPP_CHATROOM_STATE_REQUESTED_ENTER))
            module->RequestExitChatroom();
        m_kit->close();
        // Reset on the signalling thread, where its signals fire: its has_slots base disconnects
        // it from them there, so none can be in the middle of calling it.
        m_relay.reset();
    });
    m_pubsubHandler.reset();
    m_roomHandler.reset();
}

// Runs |f| on the signalling thread and blocks until it has returned. That is why the callers'
// lambdas may capture locals by reference. |f| must never wait for the GUI thread, which is
// standing still meanwhile: both would hang.
template <class R, class F>
R ChatroomImpl::onKit(F f)
{
    return m_signalling->Invoke<R>(f);
}

// Sends the retractions in one call on the signalling thread, then waits on the GUI thread outside
// that call. Waiting inside it would block the very thread that has to receive the answers.
void ChatroomImpl::retractOwnStates()
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> answered = done->get_future();
    const bool pending = onKit<bool>([&] {
        if (!m_kit->pubsub)
            return false;
        return m_relay->expect(m_kit->pubsub->RetractOwnItems(), done);
    });
    // Blocks the GUI thread for at most retractWaitMs. After that the room is left anyway, with a
    // warning in the log.
    if (pending
        && answered.wait_for(std::chrono::milliseconds(m_options.retractWaitMs))
               != std::future_status::ready)
        LOG(LS_WARNING) << "Leaving room " << m_roomId.toStdString()
                        << " before the own media states were retracted";
}

// Only stores the pair. enterRoom passes it to the call client, so it has to be called before that
// to have an effect.
void ChatroomImpl::setTurnCredentials(const std::string &user, const std::string &password)
{
    m_turnUser = user;
    m_turnPassword = password;
}

// Ignores its argument, as the room was fixed at construction. The entry is only requested here:
// its outcome arrives later in slotChatroomEnteredStatus, which makes the local member.
void ChatroomImpl::enterRoom(const QString &)
{
    const std::string room = m_roomId.toStdString();
    onKit<void>([&] {
        if (!m_kit->module)
            return;
        m_kit->module->set_chatroom_jid(buzz::Jid(room, m_options.chatroomDomain, ""));
        m_kit->module->RequestEnterChatroom("", "", "");
        m_kit->callClient->set_turn_credentials(m_turnUser, m_turnPassword);
        m_kit->callClient->InitMedia();
        m_kit->pubsub->RequestAll();
    });
    // The lists are asked for after InitMedia. Each one is a further call to the signalling thread
    // and ends in a signal to the display panel.
    slotInitVideoStatus();
    slotInitAudioInputStatus();
    slotInitAudioOutputStatus();
    emit sigFocusChatEditor();
}

// The handler calls close directly and not through onKit, so it has to be run on the signalling
// thread. It holds a bare pointer to the kit, so it must not be run once the room has gone.
std::function<void()> ChatroomImpl::sessionCloseHandler()
{
    RoomKit *kit = m_kit.get();
    return [kit] { kit->close(); };
}

void ChatroomImpl::engineClosed()
{
    // Tells the destructor not to retract states over a session that no longer exists.
    m_sessionClosed = true;
    // Goes through removeMember so that the panels hear of each departure. It starts from begin()
    // each time, because every pass erases the entry it looked at.
    while (!m_members.empty())
        removeMember(m_members.begin()->first);
    m_me.reset();
}

QString ChatroomImpl::roomJid() const
{
    return m_roomId + "@" + QString::fromStdString(m_options.chatroomDomain);
}

QList<RoomMember> ChatroomImpl::members() const
{
    QList<RoomMember> list;
    for (const auto &entry : m_members)
        list.append(entry.second->member());
    return list;
}

// Searches all entries, as the map is keyed by room JID and not by nick. The model stays the
// map's: the pointer is good only until removeMember erases it.
ChatroomMember *ChatroomImpl::member(const QString &nick) const
{
    for (const auto &entry : m_members)
        if (entry.second->nick() == nick)
            return entry.second.get();
    return nullptr;
}

bool ChatroomImpl::state(const QString &nick, MediaState which) const
{
    // Looks up without inserting, so a nick that was never heard of reads as off and leaves no
    // entry behind.
    auto it = m_states.find(nick);
    return it != m_states.end() && it->on[which];
}

bool ChatroomImpl::isThisRoom(quintptr room) const
{
    return room == m_moduleId;
}

void ChatroomImpl::slotChatroomEnteredStatus(quintptr room,
                                             XmppChatroomHandlerImpl::EnteredStatus status)
{
    if (!isThisRoom(room))
        return;
    // A refusal leaves m_me null and m_entered false, so the destructor later has no states to
    // retract.
    if (status != XmppChatroomHandlerImpl::Entered) {
        LOG(LS_WARNING) << "Room " << m_roomId.toStdString() << " refused the entry: "
                        << int(status);
        emit sigEnterRoomFailed(status);
        return;
    }
    // A repeated confirmation must not replace the local member, as the panels already hold a
    // pointer to it.
    if (m_me)
        return;
    m_entered = true;
    m_me = std::make_unique<ChatroomMe>(m_ownNick, m_parts, &m_handOver, &m_access,
                                        m_options.desktopFactory);
    ChatroomMe *me = m_me.get();
    connect(this, &ChatroomImpl::sigChtroomimplAudioMuteStateChange, me,
            &ChatroomMe::slotMeAudioMuteStateChange);
    connect(this, &ChatroomImpl::sigChtroomimplVideoMuteStateChange, me,
            &ChatroomMe::slotMeVideoMuteStateChange);
    connect(this, &ChatroomImpl::sigChtroomimplDesktopMuteStateChange, me,
            &ChatroomMe::slotMeDesktopMuteStateChange);
    connect(this, &ChatroomImpl::sigChtroomimplControlStateChange, me,
            &ChatroomMe::slotMeControlStateChange);
    // Desktops shared before the local member existed are replayed to it as a change from off to
    // on. The slot is called directly: emitting the signal would also reach the member models,
    // which got their known states when they were made.
    for (auto it = m_states.cbegin(); it != m_states.cend(); ++it)
        if (it->on[Desktop])
            me->slotMeDesktopMuteStateChange(it.key(), false, true);
    emit sigChatroomEntered(me);
}

void ChatroomImpl::slotChatroomExitedStatus(quintptr room,
                                            XmppChatroomHandlerImpl::ExitedStatus status)
{
    // An exit that this side asked for needs no reaction. Only one that the room imposed goes on
    // to the signal.
    if (!isThisRoom(room) || status == XmppChatroomHandlerImpl::ExitRequested)
        return;
    // The members' exits came first (the handler sends them); the local member goes too.
    m_entered = false;
    m_me.reset();
    emit sigRoomExited(status);
}

void ChatroomImpl::slotMemberEntered(quintptr room, const RoomMember &member)
{
    // A second report for the same room JID is dropped, or it would replace a model that the
    // panels point to.
    if (!isThisRoom(room) || m_members.count(member.roomJid))
        return;
    auto model = std::make_unique<ChatroomMember>(member, m_ownNick, m_parts);
    ChatroomMember *m = model.get();
    m_members[member.roomJid] = std::move(model);
    // Comes before the states are replayed below, so a panel that listens to the model can hear
    // those changes as well.
    emit sigNotifyMemberPanelMemberEntered(m);
    emit sigNotifyVelmarHomeMemberEnteredOrExited(true, member.nick);
    // Every model is connected to the same room signals, which is why these carry a nick or a JID.
    // Qt drops the connections when the model is deleted.
    connect(this, &ChatroomImpl::sigChtroomimplAudioMuteStateChange, m,
            &ChatroomMember::slotMemberAudioMuteStateChange);
    connect(this, &ChatroomImpl::sigChtroomimplVideoMuteStateChange, m,
            &ChatroomMember::slotMemberVideoMuteStateChange);
    connect(this, &ChatroomImpl::sigChtroomimplDesktopMuteStateChange, m,
            &ChatroomMember::slotMemberDesktopMuteStateChange);
    connect(this, &ChatroomImpl::sigChtroomimplControlStateChange, m,
            &ChatroomMember::slotMemberControlStateChange);
    connect(this, &ChatroomImpl::sigConnectionStateChange, m,
            &ChatroomMember::slotMemberConnectionStateChange);
    connect(this, &ChatroomImpl::sigDesktopConnectionStateChange, m,
            &ChatroomMember::slotMemberDesktopConnectionStateChange);
    connect(m, &ChatroomMember::sigPlaceCall, this, &ChatroomImpl::slotPlaceCall);
    connect(m, &ChatroomMember::sigCloseFullWindows, this, &ChatroomImpl::sigCloseFullWindows);
    // States that arrived before the model: it starts from them.
    const States known = m_states.value(member.nick);
    // A nick without an entry yields all states off, so nothing is replayed. As for the local
    // member, a known state is given as a change from off to on.
    if (known.on[Audio])
        m->slotMemberAudioMuteStateChange(member.nick, false, true);
    if (known.on[Video])
        m->slotMemberVideoMuteStateChange(member.nick, false, true);
    if (known.on[Control])
        m->slotMemberControlStateChange(member.nick, false, true);
    if (known.on[Desktop])
        m->slotMemberDesktopMuteStateChange(member.nick, false, true);
    // Comes after the model is in the map, as slotPlaceCall runs at once and looks there for the
    // full JID to call.
    emit sigPlaceCall(member.nick);
    emit sigNotifyChatMemEntered(true, member.nick);
    emit sigPlayTip();
}

void ChatroomImpl::slotMemberExited(quintptr room, const RoomMember &member)
{
    if (isThisRoom(room))
        removeMember(member.roomJid);
}

// The one way out for a member, used both for a single exit and when the session closes. An
// unknown JID is ignored, so a member can be removed only once.
void ChatroomImpl::removeMember(const QString &roomJid)
{
    auto it = m_members.find(roomJid);
    if (it == m_members.end())
        return;
    // Copied out, as the data is needed after the model has gone. The roomJid argument may itself
    // refer to the map's key, as in engineClosed, so it must not be used after the erase either.
    const RoomMember member = it->second->member();
    it->second->HangupMemberCall();
    m_members.erase(it);
    const std::string peer = member.fullJid.toStdString();
    // The calls keep the shown flag by full JID, apart from the model, so it is set back here.
    // Otherwise it would outlast the member.
    onKit<void>([&] {
        if (m_kit->calls)
            m_kit->calls->setRemoteVideoShown(peer, false);
    });
    emit sigNotifyMemberPanelMemberExited(m_moduleId, member.nick);
    emit sigNotifyVelmarHomeMemberEnteredOrExited(false, member.nick);
    emit sigNotifyChatMemEntered(false, member.nick);
    emit sigPlayTip();
}

void ChatroomImpl::slotMessageReceived(quintptr room, const QString &sender, const QString &type,
                                       const QString &body)
{
    if (!isThisRoom(room))
        return;
    std::string bytes;
    base64Decode(body.toStdString(), bytes);
    // The length is passed along, so the text is not cut at a zero byte.
    emit sigNotifyChatPanelMessageReceived(room, sender, type, QString::fromUtf8(bytes.data(),
                                                                                 int(bytes.size())));
}

void ChatroomImpl::slotSendChatMessage(const QString &html)
{
    std::string body;
    // Encodes the UTF-8 bytes and not the characters: the text Hey goes out as SGV5, and
    // slotMessageReceived reverses both steps.
    base64Encode(html.toUtf8().toStdString(), body);
    onKit<void>([&] {
        if (m_kit->module)
            m_kit->module->SendGroupchatMessage(body);
    });
}

void ChatroomImpl::slotBtnEndDialog()
{
    emit sigEndDialog();
}

void ChatroomImpl::slotSetRenderParent(quint64 xWindowId)
{
    onKit<void>([&] {
        if (m_kit->calls)
            m_kit->calls->setRenderParent(xWindowId);
    });
}

void ChatroomImpl::slotResizeLocalPreview()
{
    onKit<void>([&] {
        if (m_kit->calls)
            m_kit->calls->resizeLocalPreview();
    });
}

// Resizes the video windows on the signalling thread first, then the desktop view on the GUI
// thread. The loop stops at the first member that has a view, so at most one is resized.
void ChatroomImpl::slotPanelShareViewResize(const QSize &size)
{
    onKit<void>([&] {
        if (m_kit->calls)
            m_kit->calls->layoutVideo(size.width(), size.height());
    });
    for (const auto &entry : m_members) {
        if (entry.second->desktopView()) {
            entry.second->resizeDesktopView(size);
            break;
        }
    }
}

void ChatroomImpl::noteState(const QString &nick, MediaState which, bool isOn)
{
    // Creates the entry for a new nick with all states off and then sets one. If the first news of
    // a nick is its video going on, only Video is true afterwards.
    m_states[nick].on[which] = isOn;
}

// The state is noted before the signal goes out, so a slot that asks state() already gets the new
// value. The three slots below keep the same order.
void ChatroomImpl::slotAudioMuteStateChange(const QString &nick, bool wasOn, bool isOn)
{
    noteState(nick, Audio, isOn);
    emit sigChtroomimplAudioMuteStateChange(nick, wasOn, isOn);
}

void ChatroomImpl::slotVideoMuteStateChange(const QString &nick, bool wasOn, bool isOn)
{
    noteState(nick, Video, isOn);
    emit sigChtroomimplVideoMuteStateChange(nick, wasOn, isOn);
    // Has to follow the signal: the member models take the change from it directly, and
    // closeFullWindows reads the models.
    closeFullWindows();
}

void ChatroomImpl::slotDesktopMuteStateChange(const QString &nick, bool wasOn, bool isOn)
{
    noteState(nick, Desktop, isOn);
    emit sigChtroomimplDesktopMuteStateChange(nick, wasOn, isOn);
    closeFullWindows();
}

void ChatroomImpl::slotControlStateChange(const QString &nick, bool wasOn, bool isOn)
{
    noteState(nick, Control, isOn);
    emit sigChtroomimplControlStateChange(nick, wasOn, isOn);
}

// One member with video on or a shared desktop is enough to keep the full-screen views. If A has
// neither and B shares a desktop, the signal carries true; once B stops, it carries false. An
// empty room gives false too.
void ChatroomImpl::closeFullWindows()
{
    bool showing = false;
    for (const auto &entry : m_members)
        showing = showing || entry.second->videoOn() || entry.second->desktopShared();
    emit sigCloseFullWindows(showing);
}

// Fetches the names in one call on the signalling thread and picks the signal by kind; any kind
// other than camera and audio input is reported as audio output. Without a calls object the list
// is empty and reads as no device available.
void ChatroomImpl::listDevices(int kind)
{
    const std::vector<std::string> names = onKit<std::vector<std::string>>([&] {
        return m_kit->calls ? m_kit->calls->devices(RoomCalls::DeviceKind(kind))
                            : std::vector<std::string>();
    });
    QStringList list;
    for (const std::string &name : names)
        list.append(QString::fromStdString(name));
    const bool available = !list.isEmpty();
    if (kind == RoomCalls::Camera)
        emit sigVideoDevices(available, list);
    else if (kind == RoomCalls::AudioInput)
        emit sigAudioInputDevices(available, list);
    else
        emit sigAudioOutputDevices(available, list);
}

void ChatroomImpl::chooseDevice(int kind, const QString &name)
{
    const std::string device = name.toStdString();
    // A missing calls object counts as a failed choice. Success is silent: only a failure is
    // signalled.
    const bool chosen = onKit<bool>([&] {
        return m_kit->calls && m_kit->calls->selectDevice(RoomCalls::DeviceKind(kind), device);
    });
    if (!chosen)
        emit sigDeviceChoiceFailed(kind);
}

void ChatroomImpl::slotInitVideoStatus()
{
    listDevices(RoomCalls::Camera);
}

void ChatroomImpl::slotInitAudioInputStatus()
{
    listDevices(RoomCalls::AudioInput);
}

void ChatroomImpl::slotInitAudioOutputStatus()
{
    listDevices(RoomCalls::AudioOutput);
}

void ChatroomImpl::slotSetVideoDevice(const QString &name)
{
    chooseDevice(RoomCalls::Camera, name);
}

void ChatroomImpl::slotSetAudioInputDevice(const QString &name)
{
    chooseDevice(RoomCalls::AudioInput, name);
}

void ChatroomImpl::slotSetAudioOutputDevice(const QString &name)
{
    chooseDevice(RoomCalls::AudioOutput, name);
}

void ChatroomImpl::slotPlaceCall(const QString &nick)
{
    // Of two members only one side calls. The other returns here and waits for the call, which the
    // call client answers by itself because auto accept was set in the constructor.
    if (!ChatroomMember::placesCall(m_ownNick, nick)) {
        LOG(LS_INFO) << "addtest-reconnect:peer.toStdString() >= userjid_.node()---"
                     << "peer.toStdString() = " << nick.toStdString()
                     << "----userjid_.node() = " << m_ownNick.toStdString();
        return;
    }
    LOG(LS_INFO) << "addtest-reconnect:PlaceCall";
    // The member's own full JID; a nick without a member (gone already) keeps the assumed one.
    const ChatroomMember *model = member(nick);
    // Worked out before the call to the signalling thread, because the models belong to the GUI
    // thread.
    const std::string callee = model ? model->member().fullJid.toStdString()
                                     : m_roomHandler->assumedJidOf(nick.toStdString());
    // A call that could not be placed is only logged. No signal tells the panels, and nothing here
    // tries again.
    const bool placed = onKit<bool>([&] { return m_kit->calls && m_kit->calls->placeCall(callee); });
    if (!placed)
        LOG(LS_INFO) << "PlaceCall falied: user not available: " << callee;
}

// The generated code goes here, after the kit headers, not among the other generated sources.
#include "moc_ChatroomImpl.cpp"
