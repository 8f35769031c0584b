#ifndef CONTROLLER_VELMARQNETWORKACCESSMANAGER_H
#define CONTROLLER_VELMARQNETWORKACCESSMANAGER_H

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>

#include <functional>

// The client's one network manager: every request of the client goes through it, the web
// pages' own requests included, so all of them share its cookies. Each request it creates
// carries the client's User-Agent and, for https, verifies the peer against the CA list set
// here (Qt's default list while none is set). It lives on the GUI thread.
class velmarQNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT

public:
    static const char *const UserAgent;

    explicit velmarQNetworkAccessManager(QObject *parent = nullptr);

    // The CAs that https peers are verified against; empty: Qt's default. GUI thread.
    void setCaCertificates(const QList<QSslCertificate> &certificates);
    QList<QSslCertificate> caCertificates() const { return m_caCertificates; }

    // Sees each request as it leaves, with the start of its body (at most 1 MiB) when the
    // body can be read without consuming it. Tests watch with it what leaves the client.
    using RequestObserver = std::function<void(const QNetworkRequest &, const QByteArray &)>;
    void setRequestObserver(RequestObserver observer) { m_observer = std::move(observer); }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

private:
    QList<QSslCertificate> m_caCertificates;
    RequestObserver m_observer;
};

#endif
