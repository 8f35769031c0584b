#ifndef UI_UPDATEDOWNLOAD_H
#define UI_UPDATEDOWNLOAD_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTemporaryFile;

// Fetches an update file and keeps it only when it is whole and signed: the file and then its
// detached Ed25519 signature (the file's URL path + ".sig", same query) must each come as a
// 200 answer with no redirect; the file may hold at most maxBytes. The file is written to a
// temporary file beside the target, which replaces the target (by rename) only after the
// signature verified against the key file; until then the old target stays untouched, and on
// every failure the temporary file goes. Runs on the thread of the network manager.
class UpdateDownload : public QObject
{
    Q_OBJECT

public:
    enum Result {
        Saved,
        NoKey,          // no usable signing key is configured: nothing was fetched
        CreateFailed,   // the temporary file could not be created: nothing was fetched
        DownloadFailed, // network error, not 200, a redirect, too large or cut short
        BadSignature,   // the signature is missing or does not verify
    };

    static constexpr qint64 DefaultMaxBytes = qint64(256) * 1024 * 1024;

    UpdateDownload(QNetworkAccessManager *network, const QString &caFile,
                   QObject *parent = nullptr);
    // Stops a running download; its temporary file goes and the target stays as it was.
    ~UpdateDownload() override;

    void setMaxBytes(qint64 maxBytes) { m_maxBytes = maxBytes; }

    // Starts; finished() follows, also for failures found at once (then queued).
    void start(const QUrl &url, const QString &targetPath, const QString &keyFile,
               bool executable);
    // Stops a running download without a finished() signal.
    void abort();
    bool isRunning() const { return m_running; }

    static QUrl signatureUrl(const QUrl &url);

signals:
    void progress(qint64 received, qint64 total);
    void finished(int result);

private:
    void fileMetaData();
    void fileReadyRead();
    void fileFinished();
    void signatureFinished();
    void finish(Result result);
    void finishLater(Result result);
    void dropReply();
    QNetworkRequest request(const QUrl &url) const;
    // The reply is a 200 answer that was not redirected.
    static bool isPlainOk(QNetworkReply *reply);

    QNetworkAccessManager *const m_network;
    QList<QSslCertificate> m_caCertificates; // empty: the manager's defaults
    QUrl m_url;
    QString m_targetPath;
    QString m_keyFile;
    bool m_executable = false;
    qint64 m_maxBytes = DefaultMaxBytes;
    qint64 m_written = 0;
    bool m_running = false;
    int m_run = 0; // counts start() calls, so a queued failure ends only its own run
    bool m_failed = false;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QTemporaryFile> m_file;
};

#endif
