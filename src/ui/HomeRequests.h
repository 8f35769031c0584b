#ifndef HOMEREQUESTS_H
#define HOMEREQUESTS_H

#include "PageMessages.h"
#include "controller/HttpTransport.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>

template <typename Letter>
class Mailbox;
class QNetworkAccessManager;
class QNetworkReply;
class VelmarConfig;

// The home window's own exchanges with the web service: the chat preferences, a room's chat
// history and the members' pictures.
//
// Threads: the object lives on the GUI thread. The preference and history answers come back
// on the transport's thread; their callbacks only parse and leave copies in the object's
// mailbox, from which the GUI thread takes them to write the settings and emit the signals (a
// callback that arrives after the object has gone leaves nothing). The pictures come through the network manager, which lives
// on the GUI thread; each reply's own finished signal is heard, never the manager's, which
// also carries the pages' requests.
class HomeRequests : public QObject
{
    Q_OBJECT

public:
    // Sends a form post under the service's HTTPS base (JingleGlue::httpRequest).
    using Poster = std::function<void(const QString &path, const QUrlQuery &form,
                                      funHttpSuccessCallback success, funHttpErrorCallback error)>;

    // Empty answers a picture URL gets again through the page before it is given up.
    static constexpr int MaxPictureRetries = 3;

    HomeRequests(VelmarConfig *config, Poster post, QNetworkAccessManager *manager,
                 QObject *parent = nullptr);
    ~HomeRequests() override;

    // Asks for the "Font" and the "HotKey" preferences; each answer is applied to the settings.
    void requestPreferences();
    // Asks for a room's chat history; sigChatLog for each record, then sigChatLogFinished.
    void requestChatLog(const QString &roomId);
    // Fetches a member's picture: only http and https. A second request for a URL in flight
    // replaces its names; the first reply for the URL is the one used.
    bool requestPicture(const PageMessages::MemberPicture &picture);

    int picturesInFlight() const { return m_pictureNames.size(); }

signals:
    void sigPreferencesApplied(int count);
    void sigChatLog(const QString &sender, const QString &time, const QString &content);
    void sigChatLogFinished();
    // A picture arrived: the decoded image, or a null image for an empty answer (the
    // default picture stays).
    void sigPicture(const QString &userName, const QImage &picture, const QString &nickname);
    // An empty picture answer: the page is to be asked again for the member (at most
    // MaxPictureRetries times in a row for one URL).
    void sigAskPageAgain(const QString &userName);
    // A picture request ended with an error.
    void sigPictureFailed(const QString &userName);

private:
    // A parsed answer, to be delivered on the GUI thread.
    using Letter = std::function<void(HomeRequests *)>;

    void readMail();
    void applyPreferences(const QList<QPair<QString, QString>> &pairs);
    void pictureFinished(QNetworkReply *reply, const QString &url);

    VelmarConfig *const m_config;
    const Poster m_post;
    QPointer<QNetworkAccessManager> m_manager;
    const std::shared_ptr<Mailbox<Letter>> m_mailbox;
    // Picture URL -> (user name, nickname) of the request in flight.
    QHash<QString, QPair<QString, QString>> m_pictureNames;
    // Picture URL -> empty answers in a row.
    QHash<QString, int> m_pictureRetries;
};

#endif
