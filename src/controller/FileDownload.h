#ifndef CONTROLLER_FILEDOWNLOAD_H
#define CONTROLLER_FILEDOWNLOAD_H

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class DownloadStatus;
class FileManagerShow;
class QNetworkAccessManager;
class QNetworkReply;

// Downloads the attachments that the upload page offers into the download folder, reports
// their progress to the page and opens the files it completed. The page reaches it as the
// script object "filedownload" (its public slots) and its state as "downloadstatus".
//
// A download writes "<name>.part" (created exclusively, never over an existing file) and, once
// the whole answer arrived, renames it to the name the page gave, reduced to its last path
// component, without replacing anything: a taken name becomes "<name> (1).<ext>" and so on.
// A failed, cancelled or dropped download deletes its partial file; one that a previous run
// left behind is deleted, and marked failed, when the next FileDownload starts.
//
// Progress to the page: a percentage while the total is known, then 101 (finished), -1
// (cancelled) or -3 (failed). GUI thread only.
class FileDownload : public QObject
{
    Q_OBJECT

public:
    // Opens a local file or folder with the desktop's program for it.
    using LocalOpener = std::function<bool(const QString &path)>;

    // Over the client's network manager (not owned); downloadFolder is read once; the state
    // files lie in dataFolder (ending with "/").
    FileDownload(QNetworkAccessManager *manager, const QString &downloadFolder,
                 const QString &dataFolder, LocalOpener opener, QObject *parent = nullptr);
    // Running downloads are aborted, their partial files deleted and marked failed.
    ~FileDownload() override;

    DownloadStatus *status() const { return m_status; }
    const QString &downloadFolder() const { return m_downloadFolder; }
    // What shows a file in its folder (taken over; the session bus's file manager unless set).
    void setFileManager(FileManagerShow *fileManager);
    int runningCount() const { return m_transfers.size(); }

    // The last component of name after "/" or "\"; "" for a refused name: empty, ".", ".."
    // or holding a control character.
    static QString safeFileName(const QString &name);
    // The i-th alternative of name: "<stem> (i).<ext>" (i > 0).
    static QString numberedName(const QString &name, int i);

signals:
    // For the page's notifyDownloadProgress.
    void sigNotifyProgress(const QString &attachid, const QString &progress);
    // A download could not start; the panel shows it.
    void sigDownloadError(const QString &title, const QString &text);

public slots:
    void slotDownloadFile(const QString &attachid, const QString &url, const QString &filename);
    void slotCancelDownload(const QString &attachid);
    // Only a regular file that a download of this client completed in the download folder.
    void slotOpenFile(const QString &attachid);
    // The download folder with such a file selected, through the desktop's file manager; the
    // plain folder through the opener when no file manager takes the call.
    void slotOpenFileLocation(const QString &attachid);

private:
    struct Transfer;

    void httpReadyRead(Transfer *transfer);
    void slotDownloadProgress(Transfer *transfer, qint64 received, qint64 total);
    void downlodFinished(Transfer *transfer);
    bool writeAvailable(Transfer *transfer);
    // The completed file of attachid when it may be opened; "" otherwise.
    QString openableFile(const QString &attachid) const;
    // Renames the finished partial file to its name or a numbered one; "" on failure.
    QString publish(const QString &partPath, const QString &name);
    void dropPartial(Transfer *transfer);
    void cleanUpPreviousRun();

    QNetworkAccessManager *const m_manager;
    const QString m_downloadFolder;
    DownloadStatus *m_status;
    const LocalOpener m_opener;
    FileManagerShow *m_fileManager;
    // In start order: a cancel takes the first of an attachment.
    QList<Transfer *> m_transfers;
};

#endif
