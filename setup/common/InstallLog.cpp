/*
 * Appends time-stamped lines to a log file, but only when its folder and the file are private to
 * the effective user. The two paths are state shared by the whole process; the accessors copy them
 * under one mutex, so file work runs without holding it. Only prepareFolder creates the folder,
 * and write merely checks it, so a missing folder has to be prepared first. The file is opened and
 * closed for each line, and no descriptor stays open in between.
 */
#include "setup/common/InstallLog.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A standard mutex: a contended QMutex waits inside Qt, where ThreadSanitizer cannot follow it
// (the uninstaller's worker logs while the window thread may read the paths).
std::mutex s_mutex;
QString s_installLogPath = QStringLiteral("install.log");
QString s_openLogPath;

// lstat does not follow a link, so a link to a private folder fails the test. Mode 0700 passes,
// 0750 does not.
bool isPrivateFolder(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0;
}

} // namespace

QString InstallLog::defaultPath(bool systemWide)
{
    if (systemWide)
        return QStringLiteral("/var/log/velmar/install.log");
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty() || !QDir::isAbsolutePath(home))
            return QString();
        state = home + "/.local/state";
    }
    return QDir::cleanPath(state) + "/velmar/install.log";
}

void InstallLog::setInstallLogPath(const QString &path)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_installLogPath = path;
}

void InstallLog::setOpenLogPath(const QString &path)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_openLogPath = path;
}

QString InstallLog::installLogPath()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_installLogPath;
}

QString InstallLog::openLogPath()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_openLogPath;
}

bool InstallLog::prepareFolder(const QString &logPath)
{
    const QString folder = QFileInfo(logPath).absolutePath();
    // Missing parents are made private too; an existing parent is left as it is.
    QString made;
    // For /home/u/.local this tries /home, /home/u and /home/u/.local in turn. mkdir fails on
    // those that exist, and its result is ignored because the check at the end decides.
    for (const QString &part : folder.split('/', Qt::SkipEmptyParts)) {
        made += '/' + part;
        ::mkdir(QFile::encodeName(made).constData(), 0700);
    }
    return isPrivateFolder(QFile::encodeName(folder));
}

bool InstallLog::write(const QString &text)
{
    const QString path = installLogPath();
    if (path.isEmpty() || !isPrivateFolder(QFile::encodeName(QFileInfo(path).absolutePath())))
        return false;

    const QByteArray line = (QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss ddd")
                             + ":::" + text + '\n').toUtf8();
    // O_NOFOLLOW refuses a link at the last name, O_NONBLOCK keeps the open from hanging on a pipe
    // without a reader, and O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                          0600);
    if (fd < 0)
        return false;
    struct stat st;
    // The 0600 given to open applies only to a file it creates; an existing file keeps its own
    // mode and owner, so both are tested here.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0;
    if (ok) {
        // One write call per line: O_APPEND keeps lines of concurrent writers whole.
        ssize_t written;
        do {
            written = ::write(fd, line.constData(), size_t(line.size()));
        } while (written < 0 && errno == EINTR);
        // A partial write counts as failure and the rest is not sent: a second call could land
        // behind another writer's line.
        ok = written == line.size();
    }
    ::close(fd);
    return ok;
}

bool InstallLog::writeBanner(const QString &text)
{
    return write(QString(27, '*') + text + QString(31, '*'));
}
