// Feeds a logged-in client in a room with sequences of server stanzas, one per input line:
// presences and messages of the room, publish-subscribe events of its node, and whatever
// else a hostile server or member may send. They pass through the room module and the
// room's two event handlers to the GUI thread. Checks after every stanza that the members
// the handler reported are exactly the module's, that the access list holds exactly their
// full JIDs, and that every media-state change names a nick and changes something.

// Kit headers first: Qt's keyword macros would break them.
#include "kit/xmpp/chatroommodule.h"
#include "tests/kit/xmpp/xmpptestclient.h"
#include "vncjingle/tarnpubsubclient.h"

#include "platform/GuiHandOver.h"
#include "model/MemberAccessList.h"
#include "model/XmppChatroomHandlerImpl.h"
#include "model/XmppPubsubHandler.h"

#include <QCoreApplication>
#include <QMap>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

const char Room[] = "room1@conference.velmar.test";

// What the handlers told the GUI thread: the members by room JID, with their full JIDs.
class Receiver : public QObject
{
public:
    Receiver(XmppChatroomHandlerImpl *room, XmppPubsubHandler *states)
    {
        connect(room, &XmppChatroomHandlerImpl::sigMemberEntered, this,
                [this](quintptr, const RoomMember &m) {
                    if (m.nick.isEmpty() || members.contains(m.roomJid))
                        abort();
                    members.insert(m.roomJid, m.fullJid);
                    gone.remove(m.roomJid);
                });
        connect(room, &XmppChatroomHandlerImpl::sigMemberExited, this,
                [this](quintptr, const RoomMember &m) {
                    if (members.take(m.roomJid) != m.fullJid)
                        abort();
                    gone.insert(m.roomJid, m.fullJid);
                });
        for (auto signal : {&XmppPubsubHandler::sigAudioMuteStateChange,
                            &XmppPubsubHandler::sigVideoMuteStateChange,
                            &XmppPubsubHandler::sigDesktopMuteStateChange,
                            &XmppPubsubHandler::sigControlStateChange,
                            &XmppPubsubHandler::sigPresentStateChange,
                            &XmppPubsubHandler::sigPresentApplyStateChange,
                            &XmppPubsubHandler::sigControlApplyStateChange})
            connect(states, signal, this, [](const QString &nick, bool was, bool is) {
                if (nick.isEmpty() || was == is)
                    abort();
            });
    }

    QMap<QString, QString> members; // room JID -> full JID
    QMap<QString, QString> gone;
};

void check(const buzz::XmppChatroomModule &module, const Receiver &receiver,
           const MemberAccessList &access)
{
    const std::vector<const buzz::XmppChatroomMember *> now = module.Members();
    if (int(now.size()) != receiver.members.size())
        abort();
    for (const buzz::XmppChatroomMember *m : now) {
        const QString roomJid = QString::fromStdString(m->member_jid().Str());
        if (!receiver.members.contains(roomJid) || !access.contains(receiver.members[roomJid]))
            abort();
    }
    for (auto it = receiver.gone.cbegin(); it != receiver.gone.cend(); ++it)
        if (access.contains(it.value()) && !receiver.members.values().contains(it.value()))
            abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The handlers' events reach their receivers through this thread's event loop.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    buzz::XmppTestClient t;
    GuiHandOver handOver;
    MemberAccessList access;
    XmppChatroomHandlerImpl roomHandler(&handOver, nullptr, &access, "velmar.test", "prc");
    buzz::XmppChatroomModule module;
    module.set_chatroom_handler(&roomHandler);
    module.RegisterEngine(t.client()->engine());
    module.set_chatroom_jid(buzz::Jid(Room));
    module.set_nickname("alice");
    module.RequestEnterChatroom("", "", "");
    TarnPubSubClient pubsub(t.client(), buzz::Jid("room1", "pubsub.velmar.test", ""), "alice",
                            buzz::Jid(Room));
    XmppPubsubHandler stateHandler(&handOver, &pubsub);
    stateHandler.connectPubSubSignals();
    pubsub.RequestAll();
    Receiver receiver(&roomHandler, &stateHandler);

    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start < text.size() && t.alive()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Whole elements only, as they stand (they take the stream's namespace): a broken
        // one would end the stream, not reach the room.
        const std::string line = text.substr(start, end - start);
        if (buzz::XmlElement::ForStr(line))
            t.Inject(line);
        QCoreApplication::processEvents();
        check(module, receiver, access);
        start = end + 1;
    }
    module.UnregisterEngine();
    return 0;
}
