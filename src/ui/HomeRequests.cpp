/*
 * Fetches preferences, chat logs and member pictures. The first two go through m_post, whose
 * result callbacks run on the transport's thread: they parse there and post a letter, a function
 * taking this object, which readMail runs when the socket notifier fires. Pictures use the network
 * manager and end in pictureFinished, with names and retry counts held by URL.
 */
#include "HomeRequests.h"

#include "DesktopOpener.h"
#include "platform/Mailbox.h"
#include "controller/velmarQNetworkAccessManager.h"
#include "model/VelmarConfig.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSocketNotifier>

HomeRequests::HomeRequests(VelmarConfig *config, Poster post, QNetworkAccessManager *manager,
                           QObject *parent)
    : QObject(parent),
      m_config(config),
      m_post(std::move(post)),
      m_manager(manager),
      m_mailbox(std::make_shared<Mailbox<Letter>>())
{
    auto *mail = new QSocketNotifier(m_mailbox->fd(), QSocketNotifier::Read, this);
    connect(mail, &QSocketNotifier::activated, this, &HomeRequests::readMail);
}

HomeRequests::~HomeRequests()
{
    // Callbacks may still hold the mailbox through their shared pointers, so it can outlive this
    // object and is closed explicitly.
    m_mailbox->close();
}

void HomeRequests::readMail()
{
    for (const Letter &letter : m_mailbox->take())
        letter(this);
}

void HomeRequests::requestPreferences()
{
    // The callback captures the mailbox and not this, because a reply may arrive after this object
    // is gone; a letter gets its object from readMail.
    const std::shared_ptr<Mailbox<Letter>> mailbox = m_mailbox;
    // Each type has its own request and answer, so sigPreferencesApplied can fire once for Font
    // and once for HotKey. A failed request is dropped silently.
    for (const char *type : {"Font", "HotKey"}) {
        QUrlQuery form;
        form.addQueryItem("type", type);
        m_post(
            "/preference/find-current.json", form,
            [mailbox](const QJsonObject &result) {
                // The transport's thread: parse here, apply on the GUI thread.
                const auto pairs = PageMessages::parsePreferences(result);
                mailbox->post([pairs](HomeRequests *self) { self->applyPreferences(pairs); });
            },
            [](const QString &) {});
    }
}

void HomeRequests::applyPreferences(const QList<QPair<QString, QString>> &pairs)
{
    int applied = 0;
    for (const auto &pair : pairs) {
        const QString &key = pair.first;
        const QString &value = pair.second;
        if (key == "FontFamily")
            m_config->setFontFamily(value);
        else if (key == "FontSize")
            m_config->setFontSize(value);
        else if (key == "FontColor")
            m_config->setFontColor(value);
        else if (key == "FontBold")
            m_config->setFontBold(value);
        else if (key == "FontItalics")
            m_config->setFontItalics(value);
        else if (key == "FontUnderline")
            m_config->setFontUnderline(value);
        else if (key == "IsEnterSend")
            m_config->setIsEnterSend(value == "true");
        else
            continue;
        // Counts recognised pairs only: FontSize, IsEnterSend and an unknown key give 2.
        ++applied;
    }
    emit sigPreferencesApplied(applied);
}

void HomeRequests::requestChatLog(const QString &roomId)
{
    const std::shared_ptr<Mailbox<Letter>> mailbox = m_mailbox;
    QUrlQuery form;
    form.addQueryItem("meetingid", roomId);
    m_post(
        "/meeting/find-record-all.json", form,
        [mailbox](const QJsonObject &result) {
            QList<PageMessages::ChatRecord> records;
            if (!PageMessages::parseChatRecords(result, &records))
                return;
            // One letter carries the whole log, so its records are emitted in order.
            // sigChatLogFinished follows even for an empty list, but not after a failed parse.
            mailbox->post([records](HomeRequests *self) {
                for (const auto &record : records)
                    emit self->sigChatLog(record.sender, record.time, record.content);
                emit self->sigChatLogFinished();
            });
        },
        [](const QString &) {});
}

bool HomeRequests::requestPicture(const PageMessages::MemberPicture &picture)
{
    // Strict parsing makes a malformed address invalid, and isWebAddress then refuses it.
    const QUrl url(picture.imageUrl, QUrl::StrictMode);
    if (!m_manager || !DesktopOpener::isWebAddress(url)) {
        qDebug() << "picture refused:" << picture.imageUrl;
        return false;
    }
    m_pictureNames.insert(picture.imageUrl, {picture.userName, picture.nickname});
    QNetworkReply *reply = m_manager->get(QNetworkRequest(url));
    const QString key = picture.imageUrl;
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, key] { pictureFinished(reply, key); });
    return true;
}

void HomeRequests::pictureFinished(QNetworkReply *reply, const QString &url)
{
    // Deferred, since the reply is still emitting finished, and placed first so that every return
    // below frees it too.
    reply->deleteLater();
    const auto names = m_pictureNames.find(url);
    if (names == m_pictureNames.end())
        return; // a later request for the URL whose first reply was used
    const QString userName = names->first;
    const QString nickname = names->second;
    m_pictureNames.erase(names);

    // An error leaves the retry count as it was.
    if (reply->error() != QNetworkReply::NoError) {
        emit sigPictureFailed(userName);
        return;
    }
    const QByteArray body = reply->readAll();
    // An empty or undecodable body gives a null image, which is still sent out.
    const QImage image = body.isEmpty() ? QImage() : QImage::fromData(body);
    emit sigPicture(userName, image, nickname);
    if (!body.isEmpty()) {
        m_pictureRetries.remove(url);
        return;
    }
    // Only empty bodies are counted. If the limit were 2, the first and second empty replies would
    // ask the page again, and the third would give up and clear the count, so that a later request
    // starts afresh.
    const int count = m_pictureRetries.value(url, 0) + 1;
    if (count <= MaxPictureRetries) {
        qDebug() << "geticon more*****" << url << "*****" << count;
        m_pictureRetries.insert(url, count);
        emit sigAskPageAgain(userName);
    } else {
        qDebug() << "get icon err*****" << url << "*****" << count;
        m_pictureRetries.remove(url);
    }
}
