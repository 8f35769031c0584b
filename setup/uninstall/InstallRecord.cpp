/*
 * Reads the install record and accepts it only after a chain of checks, which stops at the first
 * failure and gives its reason. The record file is judged before it is parsed, then its contents
 * are compared with the layout's prefix and menu folder. The fields are filled before the last
 * checks, so a caller may use them only after load has returned true.
 */
#include "setup/uninstall/InstallRecord.h"

#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// A missing key and a blank value both come back empty, and the comparisons in load then refuse
// them.
QString value(const IniFile &ini, const char *name)
{
    std::string raw;
    if (!ini.value("velmar", name, &raw))
        return QString();
    return QString::fromStdString(raw).trimmed();
}

bool fail(QString *why, const QString &reason)
{
    if (why)
        *why = reason;
    return false;
}

} // namespace

bool InstallRecord::load(const InstallLayout &layout, InstallRecord *record, QString *why)
{
    const QString prefix = layout.prefix();
    if (prefix.isEmpty() || QFileInfo(prefix).fileName() != QLatin1String("velmar"))
        return fail(why, "the running program is not in a velmar folder: " + prefix);

    const QString path = layout.recordPath();
    if (path.isEmpty())
        return fail(why, "no configuration folder");
    struct stat st;
    // lstat sees a link as a link, so a record reached through a link at its last name is refused
    // as not regular.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(why, "no install record at " + path);
    QString unsafe;
    if (!InstallLayout::isProtectedPath(path, &unsafe))
        return fail(why, "install record open to others: " + unsafe);

    IniFile ini;
    if (ini.load(QFile::encodeName(path).toStdString()) != IniFile::Loaded)
        return fail(why, "unreadable install record " + path);
    record->installLocation = value(ini, "InstallLocation");
    record->menuEntry = value(ini, "MenuEntry");
    record->uninstallEntry = value(ini, "UninstallEntry");

    // Links in the recorded location are followed, but the prefix is compared as it stands, so it
    // has to be canonical already, as runningPrefix returns it. A folder that does not exist
    // resolves to an empty string and cannot match.
    const QString location = QFileInfo(record->installLocation).canonicalFilePath();
    if (record->installLocation.isEmpty() || location != prefix)
        return fail(why, "the record names " + record->installLocation + ", not " + prefix);
    if (!InstallLayout::isProtectedPath(prefix, &unsafe))
        return fail(why, "installation open to others: " + unsafe);

    // Only velmar's own menu entries are ever removed, wherever the record points.
    const QString applications = layout.applicationsFolder();
    if (applications.isEmpty())
        return fail(why, "no applications folder");
    // The comparison is exact text: another spelling of the same file, such as one with a doubled
    // slash, is refused.
    if (record->menuEntry != applications + "/velmar.desktop"
        || record->uninstallEntry != applications + "/velmar-uninstall.desktop")
        return fail(why, "the record's menu entries are not velmar's: " + record->menuEntry + ", "
                             + record->uninstallEntry);
    return true;
}
