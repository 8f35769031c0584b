#ifndef MODEL_XMPPPUBSUBHANDLER_H
#define MODEL_XMPPPUBSUBHANDLER_H

// Kit headers first: Qt's keyword macros would break them.
#include "kit/base/sigslot.h"
#include "kit/xmpp/xmlelement.h"

#include <QObject>
#include <QString>

#include <string>

class GuiHandOver;
class TarnPubSubClient;

// Relays the media-state client's changes as Qt signals (nick, old value, new value; true
// means on). Connected and called on the signalling thread, it hands copies to the GUI
// thread (GuiHandOver), where the signals fire.
class XmppPubsubHandler : public QObject, public sigslot::has_slots<>
{
    Q_OBJECT

public:
    XmppPubsubHandler(GuiHandOver *handOver, TarnPubSubClient *client, QObject *parent = nullptr);

    // On the signalling thread, before the client's first request.
    void connectPubSubSignals();

signals:
    void sigAudioMuteStateChange(const QString &nick, bool wasOn, bool isOn);
    void sigVideoMuteStateChange(const QString &nick, bool wasOn, bool isOn);
    void sigDesktopMuteStateChange(const QString &nick, bool wasOn, bool isOn);
    void sigPresentApplyStateChange(const QString &nick, bool wasOn, bool isOn);
    void sigPresentStateChange(const QString &nick, bool wasOn, bool isOn);
    void sigControlApplyStateChange(const QString &nick, bool wasOn, bool isOn);
    void sigControlStateChange(const QString &nick, bool wasOn, bool isOn);
    // The items request failed (node, error stanza as text).
    void sigRequestError(const QString &node, const QString &stanza);
    // A publish or retract failed (task id, error stanza as text).
    void sigPublishError(const QString &taskId, const QString &stanza);

private:
    void onAudio(const std::string &nick, bool was, bool is);
    void onVideo(const std::string &nick, bool was, bool is);
    void onDesktop(const std::string &nick, bool was, bool is);
    void onPresentApply(const std::string &nick, bool was, bool is);
    void onPresent(const std::string &nick, bool was, bool is);
    void onControlApply(const std::string &nick, bool was, bool is);
    void onControl(const std::string &nick, bool was, bool is);
    void onRequestError(const std::string &node, const buzz::XmlElement &stanza);
    void onPublishError(const std::string &taskId, const buzz::XmlElement &stanza);

    // Hands (nick, was, is) of |signal| to the GUI thread.
    void relay(void (XmppPubsubHandler::*signal)(const QString &, bool, bool),
               const std::string &nick, bool was, bool is);

    GuiHandOver *const m_handOver;
    TarnPubSubClient *const m_client;
};

#endif
