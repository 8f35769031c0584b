#include "controller/velmarQNetworkAccessManager.h"

#include "platform/TcpSockets.h"

#include <QIODevice>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

const char *const velmarQNetworkAccessManager::UserAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/538.1 (KHTML, like Gecko) velmar "
    "Safari/538.1";

velmarQNetworkAccessManager::velmarQNetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    // Qt sends a request's head and its body in two writes, from its own thread, and keeps
    // Nagle's algorithm on: the body of every form post waited for the server's delayed
    // acknowledgement of the head (40 ms). Each new TLS connection is reported here before
    // the first body leaves; the sockets towards its port get TCP_NODELAY.
    connect(this, &QNetworkAccessManager::encrypted, this, [](QNetworkReply *reply) {
        TcpSockets::setNoDelayTowardsPort(reply->url().port(443));
    });
}

void velmarQNetworkAccessManager::setCaCertificates(const QList<QSslCertificate> &certificates)
{
    m_caCertificates = certificates;
}

QNetworkReply *velmarQNetworkAccessManager::createRequest(Operation op,
                                                         const QNetworkRequest &request,
                                                         QIODevice *outgoingData)
{
    QNetworkRequest own(request);
    own.setRawHeader("User-Agent", UserAgent);
    if (own.url().scheme() == QLatin1String("https")) {
        QSslConfiguration ssl = own.sslConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!m_caCertificates.isEmpty())
            ssl.setCaCertificates(m_caCertificates);
        own.setSslConfiguration(ssl);
    }
    if (m_observer)
        m_observer(own, outgoingData ? outgoingData->peek(1 << 20) : QByteArray());
    return QNetworkAccessManager::createRequest(op, own, outgoingData);
}
