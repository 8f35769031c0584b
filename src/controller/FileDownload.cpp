/*
 * Runs each download as a heap-allocated Transfer that ties a network reply to its partial file.
 * slotDownloadFile creates the file, records it as running and starts the request; httpReadyRead
 * then appends data as it arrives. Completion, cancel and write failure all meet in
 * downlodFinished, which publishes or deletes the partial file, stores the state, tells the page
 * and frees the Transfer. Aborting a reply enters that method synchronously, so callers must not
 * touch the Transfer after an abort unless they disconnected first.
 */
#include "controller/FileDownload.h"

#include "controller/DownloadStatus.h"
#include "controller/FileManagerShow.h"
#include "kit/base/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char FailedTitle[] = "下载失败";
const char FolderMissing[] = "保存路径不存在:";
const char OpenFailure[] = "文件打开失败:";
const char PartSuffix[] = ".part";
// How many numbered alternatives a taken name may get.
const int MaxAlternatives = 1000;

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// Creates path exclusively (never over an existing file or link) for writing.
int createExclusive(const QString &path)
{
    // With O_EXCL a taken name, even a dangling link, fails with EEXIST, which slotDownloadFile
    // takes as the cue to try the next number. O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    return ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

// Renames from to to unless to exists: 0, or the errno.
int renameNoReplace(const QString &from, const QString &to)
{
    // Named variables keep the encoded bytes alive while the system calls use their pointers.
    const QByteArray source = nativePath(from), target = nativePath(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        == 0)
        return 0;
    // These two errors mean that the flag or the call is not supported, so the link fallback is
    // tried. Others, such as EEXIST, go back to publish.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // A file system without it: a hard link is never made over an existing name either.
    if (::link(source.constData(), target.constData()) != 0)
        return errno;
    ::unlink(source.constData());
    return 0;
}

bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    // isFile() follows links, so a link to a regular file would pass without the first test.
    return !info.isSymLink() && info.isFile();
}

} // namespace

// State of one running download. m_transfers holds it as a raw pointer, and either downlodFinished
// or the destructor deletes it.
struct FileDownload::Transfer {
    QNetworkReply *reply = nullptr;
    std::unique_ptr<QFile> file;
    QString partPath;
    QString name;
    QString attachId;
    QString url;
    // Set before the abort, so that downlodFinished can tell a cancel from a network failure.
    bool cancelled = false;
    // Stays set after one short write: later data may fit again, but the file already has a gap
    // and must not be published.
    bool writeFailed = false;
};

FileDownload::FileDownload(QNetworkAccessManager *manager, const QString &downloadFolder,
                           const QString &dataFolder, LocalOpener opener, QObject *parent)
    : QObject(parent),
      m_manager(manager),
      m_downloadFolder(downloadFolder),
      m_status(new DownloadStatus(dataFolder, this)),
      m_opener(std::move(opener)),
      m_fileManager(new FileManagerShow(this))
{
    // Runs before this object can start a download, so the running entries it finds are not its
    // own.
    cleanUpPreviousRun();
}

FileDownload::~FileDownload()
{
    const QList<Transfer *> transfers = m_transfers;
    m_transfers.clear();
    for (Transfer *transfer : transfers) {
        // Disconnected first because abort() emits finished, which would run downlodFinished and
        // delete the transfer still in use here. m_status is a child object and is destroyed after
        // this body, so the failure can still be stored.
        transfer->reply->disconnect(this);
        transfer->reply->abort();
        transfer->reply->deleteLater();
        dropPartial(transfer);
        m_status->setDownloadStatus(transfer->attachId, transfer->url, QString(),
                                    DownloadStatus::Failed);
        delete transfer;
    }
}

QString FileDownload::safeFileName(const QString &name)
{
    // Without a separator both searches give -1, and mid(0) keeps the whole name. "a\b/c.txt"
    // gives "c.txt".
    const int slash = std::max(name.lastIndexOf('/'), name.lastIndexOf('\\'));
    const QString last = name.mid(slash + 1);
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String(".."))
        return QString();
    for (const QChar c : last) {
        if (c.category() == QChar::Other_Control)
            return QString();
    }
    return last;
}

QString FileDownload::numberedName(const QString &name, int i)
{
    const int dot = name.lastIndexOf('.');
    const QString number = QString(" (%1)").arg(i);
    // A leading dot starts a hidden name, not an extension.
    if (dot <= 0)
        return name + number;
    // The split is at the last dot: "a.tar.gz" with 2 becomes "a.tar (2).gz".
    return name.left(dot) + number + name.mid(dot);
}

void FileDownload::slotDownloadFile(const QString &attachid, const QString &url,
                                    const QString &filename)
{
    if (!QFileInfo(m_downloadFolder).isDir()) {
        emit sigDownloadError(FailedTitle, FolderMissing + m_downloadFolder);
        return;
    }
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    const QString name = safeFileName(filename);
    // Everything is checked before a file is created, so a refused request leaves nothing to clean
    // up. The scheme test keeps addresses such as file: away from the network manager.
    if (!m_manager || !DownloadStatus::isValidId(attachid) || name.isEmpty() || !address.isValid()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        LOG(LS_ERROR) << "download refused: id " << attachid.toStdString() << ", name "
                      << filename.toStdString() << ", url " << url.toStdString();
        emit sigDownloadError(FailedTitle, OpenFailure + filename);
        return;
    }

    auto transfer = std::make_unique<Transfer>();
    transfer->name = name;
    transfer->attachId = attachid;
    transfer->url = url;
    int fd = -1;
    // Tries "report.pdf.part", then "report (1).pdf.part" and so on. Errors other than EEXIST
    // would not be cured by another name, so they end the loop.
    for (int i = 0; fd < 0 && i <= MaxAlternatives; ++i) {
        const QString partName = (i ? numberedName(name, i) : name) + PartSuffix;
        transfer->partPath = m_downloadFolder + '/' + partName;
        fd = createExclusive(transfer->partPath);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    transfer->file = std::make_unique<QFile>();
    // Unbuffered: what arrived is on disk at once.
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    // Once open() succeeds the QFile closes the descriptor; when it fails the descriptor is still
    // ours to close.
    if (fd < 0 || !transfer->file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        const QString path = m_downloadFolder + '/' + name;
        LOG(LS_ERROR) << "download file open failure: " << path.toStdString();
        emit sigDownloadError(FailedTitle, OpenFailure + path);
        return;
    }
    // Recorded once the file exists and before the request starts, so a run that ends during the
    // transfer leaves an entry for cleanUpPreviousRun.
    m_status->recordRunning({transfer->partPath, attachid, url});

    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    transfer->reply = m_manager->get(request);
    // From here the list holds the transfer, and the lambdas below share the raw pointer until
    // downlodFinished deletes it.
    Transfer *raw = transfer.release();
    m_transfers.append(raw);
    connect(raw->reply, &QNetworkReply::readyRead, this, [this, raw] { httpReadyRead(raw); });
    connect(raw->reply, &QNetworkReply::downloadProgress, this,
            [this, raw](qint64 received, qint64 total) {
                slotDownloadProgress(raw, received, total);
            });
    connect(raw->reply, &QNetworkReply::finished, this, [this, raw] { downlodFinished(raw); });
}

void FileDownload::slotCancelDownload(const QString &attachid)
{
    for (Transfer *transfer : m_transfers) {
        if (transfer->attachId == attachid && transfer->reply && !transfer->cancelled) {
            transfer->cancelled = true;
            // Finishes the reply at once.
            transfer->reply->abort();
            // The abort has already run downlodFinished, which removed the transfer from the list
            // being walked and deleted it. Going on with the loop would use both.
            return;
        }
    }
}

QString FileDownload::openableFile(const QString &attachid) const
{
    const QString path = m_status->completedFile(attachid);
    if (path.isEmpty() || !isRegularFile(path))
        return QString();
    const QString folder = QFileInfo(m_downloadFolder).canonicalFilePath();
    const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    // Both sides have their links resolved, so a download folder reached through a link still
    // matches, while a file in a subfolder does not. A missing folder resolves to "", and without
    // the empty test two missing folders would compare equal.
    if (folder.isEmpty() || parent != folder)
        return QString();
    return path;
}

void FileDownload::slotOpenFile(const QString &attachid)
{
    const QString path = openableFile(attachid);
    if (path.isEmpty()) {
        LOG(LS_WARNING) << "no downloaded file to open for " << attachid.toStdString();
        return;
    }
    m_opener(path);
}

void FileDownload::slotOpenFileLocation(const QString &attachid)
{
    const QString path = openableFile(attachid);
    if (path.isEmpty()) {
        LOG(LS_WARNING) << "no downloaded file to show for " << attachid.toStdString();
        return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    // The folder is captured by value because the answer may come after this slot has returned.
    m_fileManager->showItem(path, [this, folder](bool shown) {
        if (!shown)
            m_opener(folder);
    });
}

void FileDownload::setFileManager(FileManagerShow *fileManager)
{
    // The old object is deleted first, so the argument must be neither null nor the object already
    // held.
    delete m_fileManager;
    m_fileManager = fileManager;
    m_fileManager->setParent(this);
}

bool FileDownload::writeAvailable(Transfer *transfer)
{
    const QByteArray data = transfer->reply->readAll();
    // An empty read counts as success; a write error (-1) or a short write does not match the
    // size.
    if (!data.isEmpty() && transfer->file->write(data) != data.size())
        transfer->writeFailed = true;
    return !transfer->writeFailed;
}

void FileDownload::httpReadyRead(Transfer *transfer)
{
    if (!writeAvailable(transfer)) {
        LOG(LS_ERROR) << "download write failure: " << transfer->partPath.toStdString();
        // The transfer is deleted by the time abort() returns, so the log line that reads partPath
        // has to come first.
        transfer->reply->abort();
    }
}

void FileDownload::slotDownloadProgress(Transfer *transfer, qint64 received, qint64 total)
{
    // An unknown (-1) or empty total gives no percentage.
    if (total <= 0 || received < 0)
        return;
    // Multiplying first keeps the integer division useful: 150 of 200 gives 75, and 999 of 1000
    // gives 99. A received count above the total is capped at 100.
    const qint64 percent = std::min<qint64>(received, total) * 100 / total;
    emit sigNotifyProgress(transfer->attachId, QString::number(percent));
}

void FileDownload::downlodFinished(Transfer *transfer)
{
    // Taking the transfer out first makes a second call for it return here, and runningCount() no
    // longer includes it when the signals below are emitted.
    if (!m_transfers.removeOne(transfer))
        return;
    QNetworkReply *reply = transfer->reply;
    const QVariant httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An answer without an HTTP status passes on the reply's error alone. With one, a status
    // outside 200 to 299, such as an unfollowed 302, fails even if the reply reports no error.
    bool ok = !transfer->cancelled && reply->error() == QNetworkReply::NoError
              && (!httpStatus.isValid()
                  || (httpStatus.toInt() >= 200 && httpStatus.toInt() < 300));
    // Data may have arrived since the last readyRead, so the rest is written before the file is
    // closed and renamed.
    if (ok)
        ok = writeAvailable(transfer) && transfer->file->flush();
    transfer->file->close();
    QString path;
    if (ok)
        path = publish(transfer->partPath, transfer->name);
    // An empty path covers a cancel, a failed transfer and a failed rename alike.
    if (path.isEmpty())
        dropPartial(transfer);
    // Needed for the published case; after dropPartial the entry is already gone. If the run ends
    // before this line, the next start finds no partial file but still marks the download failed.
    m_status->forgetRunning(transfer->partPath);

    if (!path.isEmpty()) {
        // In each branch the state is stored before the signal, so a listener that reads it back
        // on the signal gets the final value.
        m_status->recordCompleted(transfer->attachId, transfer->url, path);
        emit sigNotifyProgress(transfer->attachId, QString::number(DownloadStatus::Finished));
    } else if (transfer->cancelled) {
        // A cancel also clears the stored URL, whereas a failure keeps it.
        m_status->setDownloadStatus(transfer->attachId, QString(), QString(),
                                    DownloadStatus::Cancelled);
        emit sigNotifyProgress(transfer->attachId, QString::number(DownloadStatus::Cancelled));
    } else {
        LOG(LS_WARNING) << "download failed: " << transfer->url.toStdString() << " ("
                        << reply->errorString().toStdString() << ")";
        m_status->setDownloadStatus(transfer->attachId, transfer->url, QString(),
                                    DownloadStatus::Failed);
        emit sigNotifyProgress(transfer->attachId, QString::number(DownloadStatus::Failed));
    }
    // This runs inside the reply's own finished signal, so the reply must outlive the call.
    reply->deleteLater();
    delete transfer;
}

QString FileDownload::publish(const QString &partPath, const QString &name)
{
    for (int i = 0; i <= MaxAlternatives; ++i) {
        const QString path = m_downloadFolder + '/' + (i ? numberedName(name, i) : name);
        // Renaming is itself the test for a free name, so no other program can take the name
        // between a check and the rename. The number is independent of the partial file's: "report
        // (1).pdf.part" becomes "report.pdf" if that is free.
        const int error = renameNoReplace(partPath, path);
        if (error == 0)
            return path;
        if (error != EEXIST) {
            LOG(LS_ERROR) << "download rename failure: " << path.toStdString() << ": "
                          << std::strerror(error);
            return QString();
        }
    }
    return QString();
}

void FileDownload::dropPartial(Transfer *transfer)
{
    if (transfer->file)
        transfer->file->close();
    // The file goes before its entry: if the run ends in between, the next start still finds the
    // entry.
    QFile::remove(transfer->partPath);
    m_status->forgetRunning(transfer->partPath);
}

void FileDownload::cleanUpPreviousRun()
{
    // running() returns a list of its own, so entries can be removed from the settings while it is
    // walked.
    for (const DownloadStatus::Running &left : m_status->running()) {
        // Only the client's own partial files, never what a link points at.
        if (left.partPath.endsWith(PartSuffix) && isRegularFile(left.partPath))
            QFile::remove(left.partPath);
        m_status->forgetRunning(left.partPath);
        m_status->setDownloadStatus(left.attachId, left.url, QString(), DownloadStatus::Failed);
    }
}
