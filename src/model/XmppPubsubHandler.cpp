#include "vncjingle/tarnpubsubclient.h"

#include "model/XmppPubsubHandler.h"

XmppPubsubHandler::XmppPubsubHandler(TarnPubSubClient *client, QObject *parent)
    : QObject(parent), m_client(client)
{
}

void XmppPubsubHandler::connectPubSubSignals()
{
    m_client->SignalAudioMuteStateChange.connect(this, &XmppPubsubHandler::onAudio);
    m_client->SignalVideoMuteStateChange.connect(this, &XmppPubsubHandler::onVideo);
    m_client->SignalDesktopMuteStateChange.connect(this, &XmppPubsubHandler::onDesktop);
    m_client->SignalPresentApplyStateChange.connect(this, &XmppPubsubHandler::onPresentApply);
    m_client->SignalPresentStateChange.connect(this, &XmppPubsubHandler::onPresent);
    m_client->SignalControlApplyStateChange.connect(this, &XmppPubsubHandler::onControlApply);
    m_client->SignalControlStateChange.connect(this, &XmppPubsubHandler::onControl);
    m_client->SignalRequestError.connect(this, &XmppPubsubHandler::onRequestError);
    for (int s = 0; s < TarnPubSubClient::kStateCount; ++s)
        m_client->SignalPublishError[s].connect(this, &XmppPubsubHandler::onPublishError);
}

void XmppPubsubHandler::onAudio(const std::string &nick, bool was, bool is)
{
    emit sigAudioMuteStateChange(QString::fromStdString(nick), was, is);
}

void XmppPubsubHandler::onVideo(const std::string &nick, bool was, bool is)
{
    emit sigVideoMuteStateChange(QString::fromStdString(nick), was, is);
}

void XmppPubsubHandler::onDesktop(const std::string &nick, bool was, bool is)
{
    emit sigDesktopMuteStateChange(QString::fromStdString(nick), was, is);
}

void XmppPubsubHandler::onPresentApply(const std::string &nick, bool was, bool is)
{
    emit sigPresentApplyStateChange(QString::fromStdString(nick), was, is);
}

void XmppPubsubHandler::onPresent(const std::string &nick, bool was, bool is)
{
    emit sigPresentStateChange(QString::fromStdString(nick), was, is);
}

void XmppPubsubHandler::onControlApply(const std::string &nick, bool was, bool is)
{
    emit sigControlApplyStateChange(QString::fromStdString(nick), was, is);
}

void XmppPubsubHandler::onControl(const std::string &nick, bool was, bool is)
{
    emit sigControlStateChange(QString::fromStdString(nick), was, is);
}

void XmppPubsubHandler::onRequestError(const std::string &node, const buzz::XmlElement &stanza)
{
    emit sigRequestError(QString::fromStdString(node), QString::fromStdString(stanza.Str()));
}

void XmppPubsubHandler::onPublishError(const std::string &taskId,
                                       const buzz::XmlElement &stanza)
{
    emit sigPublishError(QString::fromStdString(taskId), QString::fromStdString(stanza.Str()));
}

// The generated code goes here, after the kit headers, not among the other generated sources.
#include "moc_XmppPubsubHandler.cpp"
