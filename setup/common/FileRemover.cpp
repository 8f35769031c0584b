/*
 * Deletes single files with retries, and whole folders through SafeDeleter, writing to the install
 * log. forceDeleteFile judges success by looking at the path after each unlink, while
 * deleteDirectory returns removeTree's result and logs the entries reported as failed.
 */
#include "setup/common/FileRemover.h"

#include "platform/SafeDeleter.h"
#include "setup/common/InstallLog.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

bool isGone(const QByteArray &path)
{
    // lstat looks at a link itself, so a dangling link still counts as present. Errors other than
    // ENOENT do not prove that the file is gone.
    struct stat st;
    return ::lstat(path.constData(), &st) != 0 && errno == ENOENT;
}

} // namespace

QString normalizePath(const QString &path)
{
    QString result;
    result.reserve(path.size());
    for (QChar c : path) {
        // Comparing with the result so far collapses runs of any length: "/a///b/" becomes "/a/b".
        if (c == '/' && result.endsWith('/'))
            continue;
        result += c;
    }
    if (result.size() > 1 && result.endsWith('/'))
        result.chop(1);
    return result;
}

FileRemover::FileRemover(Sleeper sleeper) : m_sleeper(std::move(sleeper)) {}

void FileRemover::realSleeper(int milliseconds)
{
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // nanosleep stores the time left in pause, so a signal does not lengthen or cut short the
    // wait.
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

bool FileRemover::forceDeleteFile(const QString &path)
{
    writeInstallLog(QStringLiteral("强制删除文件:") + path);
    const QByteArray native = QFile::encodeName(path);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        ::unlink(native.constData());
        if (isGone(native)) {
            writeInstallLog(QStringLiteral("删除文件") + path + QStringLiteral("成功"));
            return true;
        }
        if (attempt < kAttempts)
            m_sleeper(kPauseMs);
    }
    writeInstallLog(QStringLiteral("删除文件") + path + QStringLiteral("失败"));
    return false;
}

bool FileRemover::deleteDirectory(const QString &path)
{
    const QString root = normalizePath(path);
    SafeDeleter deleter;
    if (m_progress) {
        deleter.setProgressCallback([this](uint64_t total, uint64_t done, const std::string &file) {
            m_progress(int64_t(total), int64_t(done),
                       QFileInfo(QFile::decodeName(file.c_str())).fileName());
        });
    }
    // The outermost folder is recognised by comparing names, so root must be the same normalized
    // path that removeTree gets.
    deleter.setFailureCallback([&root](const std::string &failed, bool isFolder, int) {
        const QString name = QFile::decodeName(failed.c_str());
        if (name == root)
            writeInstallLog(QStringLiteral("删除最外层目标失败-") + name);
        else if (isFolder)
            writeInstallLog(QStringLiteral("删除目录失败-") + name);
        else
            writeInstallLog(QStringLiteral("删除文件失败-") + name);
    });
    return deleter.removeTree(QFile::encodeName(root).toStdString());
}
