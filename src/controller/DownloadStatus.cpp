/*
 * Two QSettings INI stores back this class: m_status, with one group per attachment id, and
 * m_files, with the groups "running" and "completed". FileDownload enters a partial file under
 * "running" and takes it out when the transfer ends, and recordCompleted then fills both stores.
 * Each writing method syncs before it returns, so a later run finds what was recorded.
 */
#include "controller/DownloadStatus.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const char StatusFile[] = ".downloadstatus";
const char FilesFile[] = ".downloadfiles";
const char RunningGroup[] = "running";
const char CompletedGroup[] = "completed";

} // namespace

DownloadStatus::DownloadStatus(const QString &dataFolder, QObject *parent)
    : QObject(parent),
      m_status(dataFolder + StatusFile, QSettings::IniFormat),
      m_files(dataFolder + FilesFile, QSettings::IniFormat)
{
}

bool DownloadStatus::isValidId(const QString &attachId)
{
    // The id becomes part of a settings key, so "a/b", which would open another group, must not
    // match. \z also refuses a trailing newline, which "$" would let through.
    static const QRegularExpression valid("\\A[A-Za-z0-9_-]{1,64}\\z");
    return valid.match(attachId).hasMatch();
}

void DownloadStatus::recordRunning(const Running &running)
{
    // Keyed by the partial file's own name, which holds no "/" (a key's group separator).
    const QString key = running.partPath.section('/', -1);
    // The order of the three strings is the one running() reads back by index.
    m_files.setValue(QString(RunningGroup) + '/' + key,
                     QStringList{running.partPath, running.attachId, running.url});
    // Written through at once: a run killed during the download must find it.
    m_files.sync();
}

void DownloadStatus::forgetRunning(const QString &partPath)
{
    m_files.remove(QString(RunningGroup) + '/' + partPath.section('/', -1));
    m_files.sync();
}

QList<DownloadStatus::Running> DownloadStatus::running() const
{
    QList<Running> list;
    // Opening a group changes the QSettings object, hence the mutable member. Without the matching
    // endGroup, later keys would land under "running/".
    m_files.beginGroup(RunningGroup);
    for (const QString &key : m_files.childKeys()) {
        const QStringList value = m_files.value(key).toStringList();
        if (value.size() == 3)
            list.append({value[0], value[1], value[2]});
    }
    m_files.endGroup();
    return list;
}

void DownloadStatus::recordCompleted(const QString &attachId, const QString &url,
                                     const QString &path)
{
    if (!isValidId(attachId))
        return;
    // The private record comes first, so status 101 is not stored before the file to open is
    // known.
    m_files.setValue(QString(CompletedGroup) + '/' + attachId, path);
    m_files.sync();
    setDownloadStatus(attachId, url, path, Finished);
}

QString DownloadStatus::completedFile(const QString &attachId) const
{
    if (!isValidId(attachId))
        return QString();
    return m_files.value(QString(CompletedGroup) + '/' + attachId).toString();
}

void DownloadStatus::setDownloadStatus(const QString &attachid, const QString &url,
                                       const QString &filename, int istatus)
{
    if (!isValidId(attachid))
        return;
    m_status.setValue(attachid + "/url", url);
    m_status.setValue(attachid + "/filename", filename);
    m_status.setValue(attachid + "/status", istatus);
    m_status.sync();
}

int DownloadStatus::getDownloadStatus(const QString &attachid)
{
    if (!isValidId(attachid))
        return Absent;
    // A stored value that is no number reads as 0, not as Absent.
    return m_status.value(attachid + "/status", Absent).toInt();
}

QString DownloadStatus::getFilename(const QString &attachid)
{
    if (!isValidId(attachid))
        return QString();
    return m_status.value(attachid + "/filename", QString()).toString();
}
