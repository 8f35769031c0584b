/*
 * Works out where the client keeps its files and prepares that folder for a first start.
 * getDataDirectory passes the folders from SpecialFolders to compose and ends the program when the
 * result is empty. seed is a separate step that takes the composed path and relies on its final
 * slash when it appends the style sheet's name.
 */
#include "platform/DataDirectory.h"

#include "platform/SpecialFolders.h"
#include "platform/SystemMessageBox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

const char DataDirectory::kStyleSheet[] = "Config/velmar.qss";
const char DataDirectory::kInstalledStyleSheet[] = "../share/velmar/Config/velmar.qss";

QString DataDirectory::compose(const QString &dataHome, const QString &programFolder)
{
    if (dataHome.isEmpty())
        return QString();
    QString suffix = QStringLiteral("/velmar");
    QFile configPath(programFolder + "/ConfigPath.txt");
    // The text is joined without a separator: "-test" in the file turns /home/u/data into
    // /home/u/data/velmar-test/.
    if (configPath.open(QIODevice::ReadOnly))
        suffix += QString::fromUtf8(configPath.readAll()).trimmed();
    return dataHome + suffix + "/";
}

bool DataDirectory::seed(const QString &dataFolder, const QString &programFolder)
{
    if (!QFileInfo(dataFolder).isDir()) {
        if (!QDir().mkpath(dataFolder))
            return false;
        QFile::setPermissions(dataFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString sheet = dataFolder + kStyleSheet;
    const QString installed = programFolder + "/" + kInstalledStyleSheet;
    if (QFileInfo::exists(sheet) || !QFileInfo::exists(installed))
        return true;
    // QFile::copy creates no folders, so the sheet's own folder has to exist first.
    return QDir().mkpath(QFileInfo(sheet).absolutePath()) && QFile::copy(installed, sheet);
}

QString getDataDirectory()
{
    const QString folder = DataDirectory::compose(SpecialFolders::dataHome(), SpecialFolders::programFolder());
    if (folder.isEmpty()) {
        SystemMessageBox::show(QStringLiteral("错误"),
                               QStringLiteral("系统缺失程序运行所需配置文件，请重新安装"),
                               SystemMessageBox::Error);
        std::exit(1);
    }
    return folder;
}
