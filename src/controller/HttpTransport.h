#ifndef CONTROLLER_HTTPTRANSPORT_H
#define CONTROLLER_HTTPTRANSPORT_H

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

class QNetworkReply;
class QNetworkRequest;
#include "controller/velmarQNetworkAccessManager.h"

// The answer's "result" object of a successful request.
using funHttpSuccessCallback = std::function<void(const QJsonObject &)>;
// The network layer's error text of a failed request.
using funHttpErrorCallback = std::function<void(const QString &)>;

Q_DECLARE_METATYPE(funHttpSuccessCallback)
Q_DECLARE_METATYPE(funHttpErrorCallback)

// The client's transport to its web server: form posts under the server's HTTPS base URL
// whose answers come back to two callbacks.
//
// Threads: the transport is created on the GUI thread, which also owns its network manager
// and is the only thread that calls httpRequest(). moveToThread() then puts the transport on
// the controller thread, where the replies are handled and every callback runs. A redirect's
// follow-up request is handed back to the GUI thread before it is issued. The reply table is
// the only state the two threads share; it is guarded by a mutex that is never held while a
// callback runs.
//
// For each reply at most one callback runs: the error callback with Qt's error text (network,
// HTTP and TLS failures), or the success callback with the "result" member when the answer is
// a JSON object whose "result" is an object. Any other answer runs no callback. A 302 answer
// is followed with a GET to its Location (relative ones resolved against the request's URL,
// only to http and https), keeping both callbacks; a chain longer than MaxRedirects ends in
// the error callback with the text "Too many redirects".
//
// TLS certificates are verified against the system's CAs and the extra CAs given here.
class HttpTransport : public QObject
{
    Q_OBJECT

public:
    // The most follow-up requests one request may cause.
    static constexpr int MaxRedirects = 10;

    // Creates the network manager on the calling (GUI) thread; baseUrl is what every path is
    // appended to (the server's HTTPS base URL).
    explicit HttpTransport(const QString &baseUrl, QObject *parent = nullptr);
    ~HttpTransport() override;

    // Trusts the CA certificates of a PEM file beside the system's. An empty path trusts the
    // system's alone. Returns false (and trusts nothing extra) when the file holds none.
    // GUI thread, before requests.
    bool setExtraCaFile(const QString &path);
    // The system's CA certificates and those of a PEM file; empty when the file holds none.
    // Any thread.
    static QList<QSslCertificate> caCertificatesWith(const QString &extraCaFile);

    // Sends a POST of the form to baseUrl + path; returns at once. GUI thread.
    void httpRequest(const QString &path, const QUrlQuery &form, funHttpSuccessCallback success,
                     funHttpErrorCallback error);

    // Drops every pending callback pair and deletes the network manager later; replies that
    // finish afterwards run no callback. GUI thread, after the controller thread has ended.
    void shutdown();

    // The body of a form post: each field as its name, "=" and its value, joined by "&", with
    // every byte but the unreserved ASCII letters, digits and "-._~" percent-encoded in UTF-8
    // (so "+", "&", "=" and blanks in a value arrive as they were typed).
    static QByteArray encodeForm(const QUrlQuery &form);

    // Requests in flight (tests).
    int pendingCount() const;

    // The network manager every request goes through; the client shares it with its web
    // pages. GUI thread; null after shutdown().
    velmarQNetworkAccessManager *networkManager() const { return m_manager.data(); }

signals:
    // A redirect to follow; queued to the GUI thread, which issues the GET.
    void sigStartUrl(QString url, funHttpSuccessCallback success, funHttpErrorCallback error,
                     int redirects);

public slots:
    // The finished signal of one of this transport's own replies, on the controller thread.
    // The manager also carries other requests (the pages'), so each reply's own signal is
    // heard, never the manager's: a finished foreign reply could have been freed and its
    // address taken by a new request of this transport.
    void slotHttpResponse(QNetworkReply *reply);

private:
    struct Callbacks {
        funHttpSuccessCallback success;
        funHttpErrorCallback error;
        int redirects = 0;
    };

    // GUI thread: the follow-up GET of a redirect.
    void slotStartRedirect(const QString &url, funHttpSuccessCallback success,
                           funHttpErrorCallback error, int redirects);
    QNetworkRequest makeRequest(const QUrl &url) const;
    void remember(QNetworkReply *reply, Callbacks callbacks);

    const QString m_baseUrl;
    QPointer<velmarQNetworkAccessManager> m_manager;
    mutable QMutex m_mutex;
    QHash<QNetworkReply *, Callbacks> m_replies; // guarded by m_mutex
};

#endif
