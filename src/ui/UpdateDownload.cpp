/*
 * Runs one update download at a time as a chain of network callbacks. start() requests the file,
 * fileReadyRead() moves arriving bytes into the temporary file, fileFinished() checks the result
 * and requests the signature, and signatureFinished() verifies and renames. m_reply holds
 * whichever of the two requests is under way, so dropReply() can end either. m_failed keeps a
 * failure found during the transfer until the reply's finished signal turns it into a result.
 */
#include "ui/UpdateDownload.h"

#include "controller/HttpTransport.h"
#include "platform/Ed25519Signature.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrlQuery>

#include <cstdio>

namespace {

// A detached Ed25519 signature is 64 bytes; allow a little more before refusing to read.
constexpr qint64 kMaxSignatureBytes = 1024;

} // namespace

UpdateDownload::UpdateDownload(QNetworkAccessManager *network, const QString &caFile,
                               QObject *parent)
    : QObject(parent), m_network(network)
{
    if (!caFile.isEmpty())
        m_caCertificates = HttpTransport::caCertificatesWith(caFile);
}

UpdateDownload::~UpdateDownload()
{
    abort();
}

QUrl UpdateDownload::signatureUrl(const QUrl &url)
{
    QUrl signature(url);
    // Only the path grows and the query stays behind it: "/a.bin?v=2" becomes "/a.bin.sig?v=2".
    signature.setPath(url.path() + QLatin1String(".sig"));
    return signature;
}

QNetworkRequest UpdateDownload::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    // A redirect ends the download (see isPlainOk): the update comes from the service itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    if (!m_caCertificates.isEmpty()) {
        QSslConfiguration ssl = request.sslConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
        ssl.setCaCertificates(m_caCertificates);
        request.setSslConfiguration(ssl);
    }
    return request;
}

void UpdateDownload::start(const QUrl &url, const QString &targetPath, const QString &keyFile,
                           bool executable)
{
    // A download still running is dropped without its finished() signal.
    abort();
    m_url = url;
    m_targetPath = targetPath;
    m_keyFile = keyFile;
    m_executable = executable;
    m_written = 0;
    m_failed = false;
    m_running = true;
    ++m_run;

    if (!Ed25519Signature::isUsableKey(keyFile)) {
        finishLater(NoKey);
        return;
    }
    const QFileInfo target(targetPath);
    // Placed in the target's folder so that the later rename stays within one file system;
    // QTemporaryFile replaces the XXXXXX with a unique part.
    m_file.reset(new QTemporaryFile(target.absolutePath() + QLatin1Char('/')
                                    + target.fileName() + QLatin1String(".XXXXXX.part")));
    if (!m_file->open()) {
        m_file.reset();
        finishLater(CreateFailed);
        return;
    }
    m_reply = m_network->get(request(url));
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &UpdateDownload::fileMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateDownload::fileReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateDownload::fileFinished);
}

bool UpdateDownload::isPlainOk(QNetworkReply *reply)
{
    return reply->error() == QNetworkReply::NoError
           && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200
           && !reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();
}

void UpdateDownload::fileMetaData()
{
    if (!m_reply || m_failed)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // Error pages and oversized files are never written anywhere.
    if (status != 200 || (length.isValid() && length.toLongLong() > m_maxBytes)) {
        // Set before abort(), which makes the reply emit finished(): fileFinished() must already
        // see the failure.
        m_failed = true;
        m_reply->abort();
    }
}

void UpdateDownload::fileReadyRead()
{
    if (!m_reply || m_failed || !m_file)
        return;
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        m_failed = true;
        m_reply->abort();
        return;
    }
    const QByteArray bytes = m_reply->readAll();
    // The running total is checked as well, since the length header may be missing. With a limit
    // of 100 and 90 written, 20 more bytes make 110 and none of them is written.
    if (m_written + bytes.size() > m_maxBytes || m_file->write(bytes) != bytes.size()) {
        m_failed = true;
        m_reply->abort();
        return;
    }
    m_written += bytes.size();
    // Reported per arrival (the reply's own progress signal skips arrivals close together).
    if (!bytes.isEmpty()) {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        // A total of -1 means that the length is unknown.
        emit progress(m_written, length.isValid() ? length.toLongLong() : -1);
    }
}

void UpdateDownload::fileFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    // Takes over bytes still waiting in the reply before the total is compared.
    fileReadyRead();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // Without a length header a cut file passes here and is left to the signature check.
    const bool whole = !length.isValid() || length.toLongLong() == m_written;
    // The flush brings out write errors held back by buffering and puts all bytes in the file
    // before it is mapped.
    const bool ok = !m_failed && isPlainOk(reply) && whole && m_file->flush();
    dropReply();
    if (!ok) {
        finish(DownloadFailed);
        return;
    }
    m_reply = m_network->get(request(signatureUrl(m_url)));
    connect(m_reply, &QNetworkReply::finished, this, &UpdateDownload::signatureFinished);
}

void UpdateDownload::signatureFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    // A failed or oversized answer becomes an empty signature, which goes through the same
    // verification.
    const QByteArray signature = isPlainOk(reply) && reply->bytesAvailable() <= kMaxSignatureBytes
                                     ? reply->readAll()
                                     : QByteArray();
    dropReply();

    // Ed25519 is one-shot: the whole file at once, mapped rather than copied.
    const qint64 size = m_file->size();
    // An empty file cannot be mapped, so size 0 goes on with a null pointer; a failed mapping of a
    // larger file counts as Invalid.
    uchar *data = size > 0 ? m_file->map(0, size) : nullptr;
    const bool mapped = size == 0 || data != nullptr;
    const Ed25519Signature::Result verdict =
        mapped ? Ed25519Signature::verify(m_keyFile, data, std::size_t(size), signature)
               : Ed25519Signature::Invalid;
    if (data)
        m_file->unmap(data);
    if (verdict == Ed25519Signature::NoKey) {
        finish(NoKey);
        return;
    }
    if (verdict != Ed25519Signature::Valid) {
        finish(BadSignature);
        return;
    }

    const QFileDevice::Permissions permissions =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | (m_executable ? QFileDevice::ExeOwner : QFileDevice::Permissions());
    const QByteArray from = QFile::encodeName(m_file->fileName());
    const QByteArray to = QFile::encodeName(m_targetPath);
    // rename() replaces the old file in one step; it is never truncated.
    if (!m_file->setPermissions(permissions) || std::rename(from.constData(), to.constData()) != 0) {
        finish(CreateFailed);
        return;
    }
    // The temporary name is gone after the rename, so the object must not try to remove it.
    m_file->setAutoRemove(false);
    finish(Saved);
}

void UpdateDownload::dropReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    // Cleared and disconnected before abort(), so the finished() it emits cannot re-enter the
    // slots here.
    m_reply.clear();
    reply->disconnect(this);
    if (!reply->isFinished())
        reply->abort();
    // Deletion is deferred because this may run inside one of the reply's own signals.
    reply->deleteLater();
}

void UpdateDownload::abort()
{
    dropReply();
    m_file.reset(); // removes the temporary file
    m_running = false;
}

void UpdateDownload::finish(Result result)
{
    dropReply();
    m_file.reset();
    // All state is cleared before the signal, so a slot may call start() again at once.
    m_running = false;
    emit finished(result);
}

void UpdateDownload::finishLater(Result result)
{
    QTimer::singleShot(0, this, [this, result, run = m_run] {
        // If run 3 fails and start() is called again before this fires, m_run is 4 and the old
        // failure is dropped; abort() drops it through m_running.
        if (m_running && run == m_run)
            finish(result);
    });
}
