#include "controller/HttpTransport.h"

#include "controller/JsonReader.h"
#include "controller/velmarQNetworkAccessManager.h"
#include "kit/base/logging.h"

#include <QJsonDocument>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>

namespace {

const char FormContentType[] = "application/x-www-form-urlencoded";
const char TooManyRedirects[] = "Too many redirects";
const char RefusedRedirect[] = "Redirect to an unusable address";

void registerMetaTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<funHttpSuccessCallback>("funHttpSuccessCallback");
        qRegisterMetaType<funHttpErrorCallback>("funHttpErrorCallback");
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

HttpTransport::HttpTransport(const QString &baseUrl, QObject *parent)
    : QObject(parent), m_baseUrl(baseUrl), m_manager(new velmarQNetworkAccessManager)
{
    registerMetaTypes();
    // The follow-up request of a redirect is issued on the manager's (GUI) thread.
    connect(this, &HttpTransport::sigStartUrl, m_manager,
            [this](const QString &url, funHttpSuccessCallback success, funHttpErrorCallback error,
                   int redirects) { slotStartRedirect(url, success, error, redirects); },
            Qt::QueuedConnection);
}

HttpTransport::~HttpTransport()
{
    // On the GUI thread; deleting the manager also drops a queued redirect for it.
    delete m_manager.data();
}

bool HttpTransport::setExtraCaFile(const QString &path)
{
    m_manager->setCaCertificates({});
    if (path.isEmpty())
        return true;
    const QList<QSslCertificate> certificates = caCertificatesWith(path);
    if (certificates.isEmpty()) {
        LOG(LS_WARNING) << "no CA certificate in " << path.toStdString();
        return false;
    }
    // The manager puts them on every request it makes, WebKit's too.
    m_manager->setCaCertificates(certificates);
    return true;
}

QList<QSslCertificate> HttpTransport::caCertificatesWith(const QString &extraCaFile)
{
    const QList<QSslCertificate> extra =
        QSslCertificate::fromPath(extraCaFile, QSsl::Pem, QRegExp::FixedString);
    if (extra.isEmpty())
        return {};
    // The system's list is read once per process: reading it is slow.
    static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    return system + extra;
}

QByteArray HttpTransport::encodeForm(const QUrlQuery &form)
{
    QByteArray body;
    const auto items = form.queryItems(QUrl::FullyDecoded);
    for (const auto &item : items) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(item.first);
        body += '=';
        body += QUrl::toPercentEncoding(item.second);
    }
    return body;
}

QNetworkRequest HttpTransport::makeRequest(const QUrl &url) const
{
    // The manager adds the User-Agent and the CA list.
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, FormContentType);
    // Redirects are this transport's own business (see slotHttpResponse).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return request;
}

void HttpTransport::httpRequest(const QString &path, const QUrlQuery &form,
                                funHttpSuccessCallback success, funHttpErrorCallback error)
{
    if (!m_manager)
        return;
    const QUrl url(m_baseUrl + path, QUrl::TolerantMode);
    QNetworkReply *reply = m_manager->post(makeRequest(url), encodeForm(form));
    LOG(LS_VERBOSE) << "send http request " << path.toStdString();
    remember(reply, Callbacks{std::move(success), std::move(error), 0});
}

void HttpTransport::slotStartRedirect(const QString &url, funHttpSuccessCallback success,
                                      funHttpErrorCallback error, int redirects)
{
    if (!m_manager)
        return;
    QNetworkReply *reply = m_manager->get(makeRequest(QUrl(url, QUrl::TolerantMode)));
    remember(reply, Callbacks{std::move(success), std::move(error), redirects});
}

void HttpTransport::remember(QNetworkReply *reply, Callbacks callbacks)
{
    // The reply finishes on this (GUI) thread's event loop at the earliest, so the entry is
    // in place before its finished signal can reach the controller thread.
    {
        QMutexLocker lock(&m_mutex);
        m_replies.insert(reply, std::move(callbacks));
    }
    // Queued to the controller thread, where this transport lives.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { slotHttpResponse(reply); },
            Qt::QueuedConnection);
}

int HttpTransport::pendingCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_replies.size();
}

void HttpTransport::shutdown()
{
    {
        QMutexLocker lock(&m_mutex);
        m_replies.clear();
    }
    // Deleted now on its own thread: a manager left for a later event loop that never comes
    // keeps its HTTP thread running into the process's exit, after OpenSSL has gone.
    if (m_manager) {
        if (m_manager->thread() == QThread::currentThread())
            delete m_manager.data();
        else
            m_manager->deleteLater();
    }
    m_manager.clear();
}

void HttpTransport::slotHttpResponse(QNetworkReply *reply)
{
    Callbacks callbacks;
    {
        // Taken out of the table here, so that a shutdown on the GUI thread cannot delete
        // the pair while its callback runs.
        QMutexLocker lock(&m_mutex);
        auto it = m_replies.find(reply);
        if (it == m_replies.end())
            return;
        callbacks = std::move(it.value());
        m_replies.erase(it);
    }

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const std::string urlText = reply->request().url().toString().toStdString();

    if (status == 302) {
        const QUrl target = reply->url().resolved(
            QUrl(QString::fromUtf8(reply->rawHeader("Location")), QUrl::TolerantMode));
        const QString scheme = target.scheme();
        if (callbacks.redirects >= MaxRedirects) {
            LOG(LS_WARNING) << "too many redirects for url: " << urlText;
            if (callbacks.error)
                callbacks.error(QString::fromLatin1(TooManyRedirects));
            reply->deleteLater();
            return;
        }
        if (!target.isValid() || (scheme != "http" && scheme != "https")) {
            LOG(LS_WARNING) << "redirect refused for url: " << urlText;
            if (callbacks.error)
                callbacks.error(QString::fromLatin1(RefusedRedirect));
            reply->deleteLater();
            return;
        }
        emit sigStartUrl(target.toString(QUrl::FullyEncoded), callbacks.success, callbacks.error,
                         callbacks.redirects + 1);
    }

    if (reply->error() != QNetworkReply::NoError) {
        LOG(LS_VERBOSE) << "receive check error response for url: " << urlText
                        << " error: " << reply->errorString().toStdString();
        if (callbacks.error)
            callbacks.error(reply->errorString());
    } else {
        LOG(LS_VERBOSE) << "receive check no error response for url: " << urlText;
        const QJsonDocument document = JsonReader::read(reply->readAll());
        if (document.isObject()) {
            const QJsonValue result = document.object().value(QStringLiteral("result"));
            if (result.isObject() && callbacks.success)
                callbacks.success(result.toObject());
        }
    }
    reply->deleteLater();
}
