#ifndef MODEL_CHATROOMIMPL_H
#define MODEL_CHATROOMIMPL_H

// Kit headers first: Qt's keyword macros would break them.
#include "controller/OpenRoom.h"
#include "model/XmppChatroomHandlerImpl.h"

#include "platform/GuiHandOver.h"
#include "model/MemberAccessList.h"
#include "model/MemberParts.h"
#include "model/RoomMember.h"
#include "model/RoomOptions.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <string>

class ChatroomMe;
class ChatroomMember;
class VelmarConfig;
class TimerFactory;
class XmppPubsubHandler;
struct RoomKit;

// One meeting-room session of the local user: enters the room, keeps a model per member
// (ChatroomMember) and one of the local user (ChatroomMe), decides who places each call,
// carries the chat as Base64 of the HTML's UTF-8, and forwards the members' media states.
// The room window's panels hear of it only through the Qt signals below.
//
// Threads: the room, its models and its two event handlers live on the GUI thread. The room
// module, the call client, the calls and the media-state client (RoomKit) live on the
// signalling thread: the GUI thread reaches them only by a synchronous call there. Kit events
// reach the GUI thread as tasks of the room's GuiHandOver holding copies (RoomMember, texts,
// flags), in the order they happened; the signals then fire there.
//
// Media states: the last state of every nick is kept, also before the member's model exists
// and after it has gone, and a model made later starts from it. Entering retracts what an
// earlier session of the user left on the node; leaving retracts the user's own states and
// waits for the answers before it leaves the room.
class ChatroomImpl : public QObject, public OpenRoom
{
    Q_OBJECT

public:
    enum MediaState { Audio, Video, Desktop, Control, MediaStateCount };

    // A room factory for JingleGlue over |options| (whose pointers must outlive the rooms).
    static RoomFactory factory(RoomOptions options);
    // The options that the settings give (domains, resource, Client/Transfer), with the
    // calls over the media engine on the system's devices (CallClientCalls::maker); the
    // other parts are left to the caller.
    static RoomOptions optionsFrom(VelmarConfig &config);

    ChatroomImpl(const QString &roomId, buzz::XmppClient *client, rtc::Thread *signalling,
                 const cricket::RelayInfo &relayInfo, RoomOptions options,
                 QObject *parent = nullptr);
    ~ChatroomImpl() override;

    // OpenRoom
    void setTurnCredentials(const std::string &user, const std::string &password) override;
    void enterRoom(const QString &roomId) override;
    std::function<void()> sessionCloseHandler() override;
    void engineClosed() override;

    // The room's identity in its signals and those of its handler.
    quintptr roomIdentity() const { return m_moduleId; }
    QString ownNick() const { return m_ownNick; }
    QString roomJid() const;
    // The remote members, by room JID.
    QList<RoomMember> members() const;
    ChatroomMember *member(const QString &nick) const;
    ChatroomMe *me() const { return m_me.get(); }
    // The room's objects on the signalling thread: reach them only there.
    RoomKit *kit() const { return m_kit.get(); }
    // The last known state of |nick|.
    bool state(const QString &nick, MediaState which) const;

public slots:
    void slotChatroomEnteredStatus(quintptr room, XmppChatroomHandlerImpl::EnteredStatus status);
    void slotChatroomExitedStatus(quintptr room, XmppChatroomHandlerImpl::ExitedStatus status);
    void slotMemberEntered(quintptr room, const RoomMember &member);
    void slotMemberExited(quintptr room, const RoomMember &member);
    void slotMessageReceived(quintptr room, const QString &sender, const QString &type,
                             const QString &body);
    void slotSendChatMessage(const QString &html);
    void slotBtnEndDialog();
    void slotPanelShareViewResize(const QSize &size);
    // Display panel: the native window (X11 id) of its video area, on entering and after
    // each full-screen switch; and the local preview is to be placed again.
    void slotSetRenderParent(quint64 xWindowId);
    void slotResizeLocalPreview();
    void slotAudioMuteStateChange(const QString &nick, bool wasOn, bool isOn);
    void slotVideoMuteStateChange(const QString &nick, bool wasOn, bool isOn);
    void slotDesktopMuteStateChange(const QString &nick, bool wasOn, bool isOn);
    void slotControlStateChange(const QString &nick, bool wasOn, bool isOn);
    void slotInitVideoStatus();
    void slotInitAudioInputStatus();
    void slotInitAudioOutputStatus();
    void slotSetVideoDevice(const QString &name);
    void slotSetAudioInputDevice(const QString &name);
    void slotSetAudioOutputDevice(const QString &name);
    // Places the call with |nick| when this side is the caller, at the member's full JID.
    void slotPlaceCall(const QString &nick);

signals:
    // Chat panel: a decoded message of this room (sender nick, message type, HTML).
    void sigNotifyChatPanelMessageReceived(quintptr room, const QString &sender,
                                           const QString &type, const QString &msg);
    // Member list.
    void sigNotifyMemberPanelMemberEntered(ChatroomMember *member);
    void sigNotifyMemberPanelMemberExited(quintptr room, const QString &nick);
    // Chat panel and home page: entered (true) or left, nick.
    void sigNotifyChatMemEntered(bool entered, const QString &nick);
    void sigNotifyVelmarHomeMemberEnteredOrExited(bool entered, const QString &nick);
    // Display panel: the local member exists.
    void sigChatroomEntered(ChatroomMe *me);
    // The room refused the entry: no local member is made.
    void sigEnterRoomFailed(XmppChatroomHandlerImpl::EnteredStatus status);
    // The room ended the stay unasked (kicked, banned, shut down): the members are gone.
    void sigRoomExited(XmppChatroomHandlerImpl::ExitedStatus status);
    // Media-state changes for the member models (nick, old, new; true is on).
    void sigChtroomimplAudioMuteStateChange(const QString &nick, bool wasOn, bool isOn);
    void sigChtroomimplVideoMuteStateChange(const QString &nick, bool wasOn, bool isOn);
    void sigChtroomimplDesktopMuteStateChange(const QString &nick, bool wasOn, bool isOn);
    void sigChtroomimplControlStateChange(const QString &nick, bool wasOn, bool isOn);
    // Call connection changes for the member models, and those of the tunnels that show a
    // member's desktop here (by the member's full JID; the tunnels that show the local
    // desktop to others are not reported).
    void sigConnectionStateChange(const QString &nick, const QString &detail, bool connected);
    void sigDesktopConnectionStateChange(const QString &fullJid, bool connected);
    void sigPlaceCall(const QString &nick);
    void sigEndDialog();
    // Display panel: device lists (any device, names) and a failed choice (RoomCalls kind).
    void sigVideoDevices(bool available, const QStringList &names);
    void sigAudioInputDevices(bool available, const QStringList &names);
    void sigAudioOutputDevices(bool available, const QStringList &names);
    void sigDeviceChoiceFailed(int kind);
    // Display panel: full-screen views stay (true) or close (false).
    void sigCloseFullWindows(bool keep);
    // Chat panel's editor takes the focus; the main window plays its tip; the room window
    // clears its panels (the room is going).
    void sigFocusChatEditor();
    void sigPlayTip();
    void sigClearContent();

private:
    class KitRelay;

    bool isThisRoom(quintptr room) const;
    void closeFullWindows();
    void noteState(const QString &nick, MediaState which, bool isOn);
    void removeMember(const QString &roomJid);
    void retractOwnStates();
    void listDevices(int kind);
    void chooseDevice(int kind, const QString &name);
    template <class R, class F>
    R onKit(F f);

    const QString m_roomId;
    rtc::Thread *const m_signalling;
    const RoomOptions m_options;
    const QString m_ownNick;
    quintptr m_moduleId = 0;

    std::unique_ptr<TimerFactory> m_ownTimers;
    GuiHandOver m_handOver;
    MemberAccessList m_access;
    std::unique_ptr<RoomKit> m_kit;         // signalling thread
    std::unique_ptr<KitRelay> m_relay;      // signalling thread
    std::unique_ptr<XmppChatroomHandlerImpl> m_roomHandler;
    std::unique_ptr<XmppPubsubHandler> m_pubsubHandler;
    MemberParts m_parts;

    std::string m_turnUser;
    std::string m_turnPassword;
    bool m_entered = false;
    bool m_sessionClosed = false; // GUI thread, after engineClosed

    std::map<QString, std::unique_ptr<ChatroomMember>> m_members; // by room JID
    std::unique_ptr<ChatroomMe> m_me;
    struct States {
        bool on[MediaStateCount] = {};
    };
    QHash<QString, States> m_states; // by nick
};

#endif
