#ifndef MODEL_CHATROOMME_H
#define MODEL_CHATROOMME_H

#include "model/MemberParts.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>

class DesktopFactory;
class GuiHandOver;
class LogWriter;
class Logger;
class MemberAccessList;
class RfbClientManager;
class RfbServer;

// The local user in the open room: turns video, audio, desktop sharing and control on and
// off and publishes each change, sets the volumes and the local preview, and while sharing
// owns the RFB server with its client manager, fed by the call client's accepted tunnels.
//
// GUI thread. The RFB server knows its peers by full JID; its access check admits exactly the
// current members' full JIDs (the room's MemberAccessList). Control is granted only by the
// user's own action (slotTurnDesktopControlOn): other members' "control" items grant nothing
// here; a viewer that connects while control is on gets it too.
class ChatroomMe : public QObject
{
    Q_OBJECT

public:
    // |desktopFactory| makes the shared desktop when the first viewer is admitted.
    // |handOver| brings the RFB server's reports to the GUI thread.
    ChatroomMe(const QString &ownNick, const MemberParts &parts, GuiHandOver *handOver,
               MemberAccessList *access, DesktopFactory *desktopFactory,
               QObject *parent = nullptr);
    ~ChatroomMe() override;

    QString nick() const { return m_nick; }
    bool videoOn() const { return m_videoOn; }
    bool audioOn() const { return m_audioOn; }
    bool sharing() const { return m_sharing; }
    bool controlOn() const { return m_controlOn; }
    bool allowRemoteCopy() const { return m_allowRemoteCopy; }
    // While sharing, for status and tests.
    RfbClientManager *clientManager() const { return m_manager.get(); }

public slots:
    void slotTurnVideoOn(bool on);
    void slotTurnAudioOn(bool on);
    void slotTurnDesktopShareOn(bool on);
    void slotTurnDesktopControlOn(bool on);
    void slotSetVolume(int value);
    void slotSetInputVolume(int value);
    void slotSetLocalShow(bool show);
    // Whether viewers that have control get the texts copied on the shared desktop (the
    // start); applies at once, also while sharing.
    void slotSetAllowRemoteCopy(bool allowed);
    void slotMeAudioMuteStateChange(const QString &nick, bool wasOn, bool isOn);
    void slotMeVideoMuteStateChange(const QString &nick, bool wasOn, bool isOn);
    void slotMeDesktopMuteStateChange(const QString &nick, bool wasOn, bool isOn);
    void slotMeControlStateChange(const QString &nick, bool wasOn, bool isOn);

signals:
    // The share button: enabled while no peer shares; its state.
    void sigUpdateDisplayPanelDesktopStatus(bool enabled, bool status);
    void sigUpdateMemberPanelMyVideoStatus(bool on);
    void sigUpdateMemberPanelMyAudioStatus(bool on);
    void sigUpdateMemberPanelMyDesktopStatus(bool on);
    void sigUpdateMemberPanelMyControlStatus(bool on);
    // Sharing could not start; nothing was published and the button goes back off.
    void sigDesktopShareFailed(const QString &reason);

private:
    class Sharing;
    void stopSharing();
    void grantIfControlOn(const QString &peer);
    // Runs |f| with the room's kit objects on the signalling thread and waits.
    template <class F>
    void onKit(F f);

    const QString m_nick;
    const MemberParts m_parts;
    GuiHandOver *const m_handOver;
    MemberAccessList *const m_access;
    DesktopFactory *const m_desktopFactory;

    bool m_videoOn = false;
    bool m_audioOn = false;
    bool m_sharing = false;
    bool m_controlOn = false;
    bool m_mutedByZeroVolume = false;
    bool m_allowRemoteCopy = true;
    // Cleared when this model goes: reports still on their way to the GUI thread then do
    // nothing. GUI thread.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    std::unique_ptr<Logger> m_logger;
    std::unique_ptr<LogWriter> m_log;
    std::unique_ptr<Sharing> m_events;  // connection events and the tunnels' socket relay
    std::unique_ptr<RfbClientManager> m_manager;
    std::unique_ptr<RfbServer> m_server;
};

#endif
