#include "platform/DataDirectory.h"

#include "platform/SpecialFolders.h"
#include "platform/SystemMessageBox.h"

#include <QFile>

#include <cstdlib>

QString DataDirectory::compose(const QString &dataHome, const QString &programFolder)
{
    if (dataHome.isEmpty())
        return QString();
    QString suffix = QStringLiteral("/velmar");
    QFile configPath(programFolder + "/ConfigPath.txt");
    if (configPath.open(QIODevice::ReadOnly))
        suffix += QString::fromUtf8(configPath.readAll()).trimmed();
    return dataHome + suffix + "/";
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
