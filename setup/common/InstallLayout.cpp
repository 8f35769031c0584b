/*
 * Derives the places of an installation from one cleaned prefix: comparing it with the fixed
 * system prefix picks either fixed system folders or folders named by the user's environment. The
 * environment is read at each call, and an empty result means that no folder could be named. Apart
 * from that, isProtectedPath climbs from a path to the root and tests owner and mode at each
 * level, stopping at the first that fails.
 */
#include "setup/common/InstallLayout.h"

#include "setup/common/InstallLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

const char InstallLayout::kSystemPrefix[] = "/opt/velmar";

namespace {

// A relative value is ignored like an empty one, as the XDG base directory rules ask. With the
// variable unset and HOME=/home/u, ".config" gives /home/u/.config; without an absolute HOME the
// result is empty.
QString xdgFolder(const char *variable, const char *fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        return QString();
    return QDir::cleanPath(home) + '/' + fallbackBelowHome;
}

} // namespace

// isSystemWide compares plain text, so the cleaning matters: "/opt/velmar/" becomes "/opt/velmar"
// and matches. Links in the prefix are not resolved here.
InstallLayout::InstallLayout(const QString &prefix) : m_prefix(QDir::cleanPath(prefix)) {}

QString InstallLayout::runningPrefix()
{
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (exe.isEmpty())
        return QString();
    // Two levels up: /opt/velmar/bin/tool gives /opt/velmar/bin, then /opt/velmar.
    return QFileInfo(QFileInfo(exe).absolutePath()).absolutePath();
}

bool InstallLayout::isSystemWide() const
{
    return m_prefix == QLatin1String(kSystemPrefix);
}

QString InstallLayout::binFolder() const
{
    return m_prefix + "/bin";
}

QString InstallLayout::recordPath() const
{
    if (isSystemWide())
        return QStringLiteral("/etc/velmar/install.ini");
    const QString config = xdgFolder("XDG_CONFIG_HOME", ".config");
    return config.isEmpty() ? QString() : config + "/velmar/install.ini";
}

QString InstallLayout::applicationsFolder() const
{
    if (isSystemWide())
        return QStringLiteral("/usr/local/share/applications");
    const QString data = xdgFolder("XDG_DATA_HOME", ".local/share");
    return data.isEmpty() ? QString() : data + "/applications";
}

QString InstallLayout::logPath() const
{
    return InstallLog::defaultPath(isSystemWide());
}

bool InstallLayout::isProtectedPath(const QString &absolutePath, QString *why)
{
    if (!QDir::isAbsolutePath(absolutePath)) {
        if (why)
            *why = absolutePath + ": not an absolute path";
        return false;
    }
    // The parents as the kernel resolves them (their links followed); the last name itself is
    // judged as it stands.
    QString path = QDir::cleanPath(absolutePath);
    if (path != QLatin1String("/")) {
        const QFileInfo info(path);
        const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
        if (parent.isEmpty()) {
            if (why)
                *why = info.absolutePath() + ": missing";
            return false;
        }
        // The root needs its own case, since joining it with another slash would give "//name".
        path = parent == QLatin1String("/") ? '/' + info.fileName() : parent + '/' + info.fileName();
    }
    // True only for the path itself, so that the sticky exception below reaches its parents alone.
    bool first = true;
    while (true) {
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            if (why)
                *why = path + ": missing";
            return false;
        }
        const bool owned = st.st_uid == ::geteuid() || st.st_uid == 0;
        // Linux reports links with mode 0777, so testing their mode bits would refuse every link;
        // for a link only the owner counts.
        const bool othersWrite = !S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // /tmp, owned by root with mode 1777, passes as a parent but fails when it is the path
        // asked about.
        const bool stickyRootFolder = !first && S_ISDIR(st.st_mode) && st.st_uid == 0
            && (st.st_mode & S_ISVTX);
        if (!owned || (othersWrite && !stickyRootFolder)) {
            // The mask keeps the permission, set-id and sticky bits, printed as four octal digits:
            // a group-writable file shows as "mode 0664".
            if (why)
                *why = path + QStringLiteral(": owned by uid %1, mode %2")
                                  .arg(st.st_uid)
                                  .arg(st.st_mode & 07777, 4, 8, QChar('0'));
            return false;
        }
        // Tested after the checks, so the root folder is judged too before the walk ends.
        if (path == QLatin1String("/"))
            return true;
        path = QFileInfo(path).absolutePath();
        first = false;
    }
}
