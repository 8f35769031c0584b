/*
 * Bridges the sigslot signals of the media-state client to Qt signals. connectPubSubSignals wires
 * each client signal to a private slot; the seven state slots differ only in the Qt signal they
 * pass to relay, which posts the emission. The two error slots post their own closures, because
 * they carry a string and a stanza. Nothing is remembered between calls, so the old value comes
 * from the client each time.
 */
#include "vncjingle/tarnpubsubclient.h"

#include "model/XmppPubsubHandler.h"

#include "platform/GuiHandOver.h"

XmppPubsubHandler::XmppPubsubHandler(GuiHandOver *handOver, TarnPubSubClient *client,
                                     QObject *parent)
    : QObject(parent), m_handOver(handOver), m_client(client)
{
}

// The member pointer selects the Qt signal, so one body serves every state. When ann goes from off
// to on, onAudio passes sigAudioMuteStateChange with false and true, and that signal later fires
// with the same values.
void XmppPubsubHandler::relay(void (XmppPubsubHandler::*signal)(const QString &, bool, bool),
                              const std::string &nick, bool was, bool is)
{
    const QString who = QString::fromStdString(nick);
    // Captures copies, as nick may be gone when this runs. It also uses this, so the handler must
    // still exist then.
    m_handOver->post([this, signal, who, was, is] { emit(this->*signal)(who, was, is); });
}

void XmppPubsubHandler::connectPubSubSignals()
{
    // Call once: sigslot keeps each connection it is given, so a second call would deliver every
    // change twice.
    m_client->SignalAudioMuteStateChange.connect(this, &XmppPubsubHandler::onAudio);
    m_client->SignalVideoMuteStateChange.connect(this, &XmppPubsubHandler::onVideo);
    m_client->SignalDesktopMuteStateChange.connect(this, &XmppPubsubHandler::onDesktop);
    m_client->SignalPresentApplyStateChange.connect(this, &XmppPubsubHandler::onPresentApply);
    m_client->SignalPresentStateChange.connect(this, &XmppPubsubHandler::onPresent);
    m_client->SignalControlApplyStateChange.connect(this, &XmppPubsubHandler::onControlApply);
    m_client->SignalControlStateChange.connect(this, &XmppPubsubHandler::onControl);
    m_client->SignalRequestError.connect(this, &XmppPubsubHandler::onRequestError);
    // Each state has its own publish error signal, all joined to one slot, which gets the task id
    // but not the index.
    for (int s = 0; s < TarnPubSubClient::kStateCount; ++s)
        m_client->SignalPublishError[s].connect(this, &XmppPubsubHandler::onPublishError);
}

void XmppPubsubHandler::onAudio(const std::string &nick, bool was, bool is)
{
    relay(&XmppPubsubHandler::sigAudioMuteStateChange, nick, was, is);
}

void XmppPubsubHandler::onVideo(const std::string &nick, bool was, bool is)
{
    relay(&XmppPubsubHandler::sigVideoMuteStateChange, nick, was, is);
}

void XmppPubsubHandler::onDesktop(const std::string &nick, bool was, bool is)
{
    relay(&XmppPubsubHandler::sigDesktopMuteStateChange, nick, was, is);
}

void XmppPubsubHandler::onPresentApply(const std::string &nick, bool was, bool is)
{
    relay(&XmppPubsubHandler::sigPresentApplyStateChange, nick, was, is);
}

void XmppPubsubHandler::onPresent(const std::string &nick, bool was, bool is)
{
    relay(&XmppPubsubHandler::sigPresentStateChange, nick, was, is);
}

void XmppPubsubHandler::onControlApply(const std::string &nick, bool was, bool is)
{
    relay(&XmppPubsubHandler::sigControlApplyStateChange, nick, was, is);
}

void XmppPubsubHandler::onControl(const std::string &nick, bool was, bool is)
{
    relay(&XmppPubsubHandler::sigControlStateChange, nick, was, is);
}

void XmppPubsubHandler::onRequestError(const std::string &node, const buzz::XmlElement &stanza)
{
    const QString where = QString::fromStdString(node);
    // Turned into text here, so the closure does not depend on the stanza staying alive.
    const QString error = QString::fromStdString(stanza.Str());
    m_handOver->post([this, where, error] { emit sigRequestError(where, error); });
}

void XmppPubsubHandler::onPublishError(const std::string &taskId,
                                       const buzz::XmlElement &stanza)
{
    const QString id = QString::fromStdString(taskId);
    const QString error = QString::fromStdString(stanza.Str());
    m_handOver->post([this, id, error] { emit sigPublishError(id, error); });
}

// The generated code goes here, after the kit headers, not among the other generated sources.
#include "moc_XmppPubsubHandler.cpp"
