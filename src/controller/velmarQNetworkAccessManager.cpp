#include "controller/velmarQNetworkAccessManager.h"

#include <QIODevice>
#include <QNetworkRequest>
#include <QSslConfiguration>

const char *const velmarQNetworkAccessManager::UserAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/538.1 (KHTML, like Gecko) velmar "
    "Safari/538.1";

velmarQNetworkAccessManager::velmarQNetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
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
