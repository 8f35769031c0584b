#ifndef CONTROLLER_DOWNLOADSTATUS_H
#define CONTROLLER_DOWNLOADSTATUS_H

#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>

// What the upload page knows of each attachment across runs: its URL, local file and a state
// number, in the INI file ".downloadstatus" of the data folder, one group per attachment id.
// The page reads and writes it through the public slots.
//
// Beside it the client keeps its own record, ".downloadfiles", which no page can write: the
// files that downloads completed (the only ones the client opens) and the partial files of
// downloads still running (so that a run that ended without finishing them can delete them and
// mark them failed). GUI thread only.
class DownloadStatus : public QObject
{
    Q_OBJECT

public:
    static constexpr int Finished = 101;
    static constexpr int Cancelled = -1;
    static constexpr int Absent = -2;
    static constexpr int Failed = -3;

    // A partial file that a download was writing.
    struct Running {
        QString partPath;
        QString attachId;
        QString url;
    };

    // Over dataFolder + ".downloadstatus" and dataFolder + ".downloadfiles"; dataFolder ends
    // with "/".
    explicit DownloadStatus(const QString &dataFolder, QObject *parent = nullptr);

    // Attachment ids are 1 to 64 of [A-Za-z0-9_-]; anything else is refused everywhere.
    static bool isValidId(const QString &attachId);

    // The client's own record (not reachable from pages).
    void recordRunning(const Running &running);
    void forgetRunning(const QString &partPath);
    QList<Running> running() const;
    // The download of attachId completed into path: status 101 and the file to open.
    void recordCompleted(const QString &attachId, const QString &url, const QString &path);
    // The file that the last completed download of attachId wrote; "" when none.
    QString completedFile(const QString &attachId) const;

public slots:
    // Writes url, filename and status of attachid; an invalid id writes nothing.
    void setDownloadStatus(const QString &attachid, const QString &url, const QString &filename,
                           int istatus);
    // -2 when absent or the id is invalid.
    int getDownloadStatus(const QString &attachid);
    // "" when absent or the id is invalid.
    QString getFilename(const QString &attachid);

private:
    QSettings m_status;
    mutable QSettings m_files;
};

#endif
