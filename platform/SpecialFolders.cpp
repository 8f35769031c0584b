#include "platform/SpecialFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString absoluteEnv(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return QString();
    return QDir::cleanPath(value);
}

} // namespace

QString SpecialFolders::dataHome()
{
    const QString xdg = absoluteEnv("XDG_DATA_HOME");
    if (!xdg.isEmpty())
        return xdg;
    const QString home = absoluteEnv("HOME");
    if (home.isEmpty())
        return QString();
    return home + "/.local/share";
}

QString SpecialFolders::programFolder()
{
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    const QString target = exe.canonicalFilePath();
    if (!target.isEmpty())
        return QFileInfo(target).absolutePath();
    return QCoreApplication::applicationDirPath();
}

QString SpecialFolders::runtimeFolder()
{
    const QString xdg = absoluteEnv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QFileInfo(xdg).isDir())
        return xdg;

    // No session runtime folder (a service or CI). Use /tmp/velmar-<uid>, but only when it
    // is a real folder of ours that nobody else can write: a lock file in a folder that
    // others control could be replaced under us.
    const QString dir = QStringLiteral("/tmp/velmar-%1").arg(::getuid());
    const QByteArray native = QFile::encodeName(dir);
    ::mkdir(native.constData(), 0700);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 077) != 0)
        return QString();
    return dir;
}
