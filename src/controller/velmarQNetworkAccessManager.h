#ifndef CONTROLLER_VELMARQNETWORKACCESSMANAGER_H
#define CONTROLLER_VELMARQNETWORKACCESSMANAGER_H

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>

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

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

private:
    QList<QSslCertificate> m_caCertificates;
};

#endif
