#ifndef TESTS_SRC_MODEL_ROOMCLIENT_H
#define TESTS_SRC_MODEL_ROOMCLIENT_H

// Kit headers first: Qt's keyword macros would break them.
#include "tests/kit/p2p/testbedinfo.h"
#include "tests/src/controller/GlueTestSupport.h"
#include "tests/src/model/RecordingCalls.h"
#include "tests/vncjingle/tunnelpeer.h"

#include "model/ChatroomImpl.h"
#include "model/ChatroomMe.h"
#include "model/ChatroomMember.h"

#include <QSet>
#include <QStringList>

#include <memory>

// One velmar client at model level: its own login and signalling thread (the account's
// name), its room on the test's GUI thread with recording calls, and what the room told the
// panels, as text lines. It logs in on |resource|; the room takes "prc" as the members' usual
// resource.
class RoomClient
{
public:
    RoomClient(const testing_support::TestbedInfo &info, const std::string &user,
               const std::string &resource = "prc")
        : m_info(info), m_peer(info, user, resource)
    {
    }
    ~RoomClient() { leave(); }

    bool login() { return m_peer.Login(); }

    // Makes the room and enters it; true once the local member exists.
    bool enter(const QString &roomId)
    {
        make(roomId);
        testing_support::TestbedInfo::Account a = m_info.account(user());
        m_room->setTurnCredentials(a.turn_user, a.turn_password);
        m_room->enterRoom(roomId);
        ChatroomImpl *room = m_room.get();
        return waitFor([room] { return room->me() != nullptr; });
    }
    // Makes the room, which records what it tells the panels.
    void make(const QString &roomId)
    {
        RoomOptions options;
        options.serverDomain = m_info.value("TESTBED_DOMAIN");
        options.chatroomDomain = m_info.value("TESTBED_ROOMS");
        options.resourceName = "prc";
        options.localAddresses = {"127.0.0.1"};
        options.makeCalls = [this](rtc::Thread *signalling, CallClient *) {
            auto calls = std::make_unique<RecordingCalls>(signalling);
            m_calls = calls.get();
            return calls;
        };
        if (configure)
            configure(options);
        buzz::XmppClient *client =
            m_peer.On<buzz::XmppClient *>([this] { return m_peer.xmpp_client(); });
        m_room = std::make_unique<ChatroomImpl>(roomId, client, m_peer.thread(),
                                                TestbedRelays(m_info), options);
        ChatroomImpl *room = m_room.get();
        QObject::connect(room, &ChatroomImpl::sigNotifyChatPanelMessageReceived, room,
                         [this](quintptr, const QString &sender, const QString &type,
                                const QString &msg) {
                             chat.append(sender + ": " + msg);
                             chatTypes.append(type);
                         });
        auto note = [this](const char *kind) {
            return [this, kind](const QString &nick, bool was, bool is) {
                states.append(QString("%1 %2 %3%4").arg(kind, nick).arg(int(was)).arg(int(is)));
            };
        };
        QObject::connect(room, &ChatroomImpl::sigChtroomimplAudioMuteStateChange, room,
                         note("audio"));
        QObject::connect(room, &ChatroomImpl::sigChtroomimplVideoMuteStateChange, room,
                         note("video"));
        QObject::connect(room, &ChatroomImpl::sigChtroomimplDesktopMuteStateChange, room,
                         note("desktop"));
        QObject::connect(room, &ChatroomImpl::sigChtroomimplControlStateChange, room,
                         note("control"));
        if (made)
            made(room);
    }
    void leave()
    {
        m_room.reset();
        m_calls = nullptr;
    }

    // What the session controller does when the XMPP session under the room closes: the
    // room's close handler on the signalling thread, the stream's end, then engineClosed().
    void closeSession()
    {
        std::function<void()> handler = m_room->sessionCloseHandler();
        m_peer.On<void>([this, &handler] {
            handler();
            m_peer.xmpp_client()->Disconnect();
        });
        m_room->engineClosed();
    }

    // Runs |f| on the client's signalling thread and waits.
    template <class R, class F>
    R onSignalling(F f)
    {
        return m_peer.On<R>(f);
    }

    std::string user() const { return m_peer.user(); }
    QString jid() const { return QString::fromStdString(m_peer.jid()); }
    ChatroomImpl *room() const { return m_room.get(); }
    RecordingCalls *calls() const { return m_calls; }
    // The members' full JIDs that the room holds.
    QSet<QString> memberJids() const
    {
        QSet<QString> jids;
        if (m_room)
            for (const RoomMember &m : m_room->members())
                jids.insert(m.fullJid);
        return jids;
    }
    bool saw(const QStringList &lines, const QString &line) const { return lines.contains(line); }

    // Adjusts the room's options before it is made.
    std::function<void(RoomOptions &)> configure;
    // Sees the room once it is made, before it enters (a window attaches to it here).
    std::function<void(ChatroomImpl *)> made;
    QStringList chat;      // "sender: text"
    QStringList chatTypes; // the message type of each chat line
    QStringList states; // "audio nick 01"

private:
    const testing_support::TestbedInfo &m_info;
    TunnelPeer m_peer;
    std::unique_ptr<ChatroomImpl> m_room;
    RecordingCalls *m_calls = nullptr; // owned by the room
};

#endif
