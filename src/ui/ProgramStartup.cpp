#include "ProgramStartup.h"

#include "platform/DataDirectory.h"
#include "platform/NamedLock.h"
#include "platform/SystemMessageBox.h"

#include <QApplication>
#include <QFile>
#include <QtGlobal>

#include <memory>

const char *const ProgramStartup::kSetupMutexName = "{AB49C45E-B7A8-4359-8429-51B65B55718E}";
const char *const ProgramStartup::kClientMutexName = "{AB49C45E-B7A8-4359-8429-51B65B55718C}";

QString ProgramStartup::styleSheetText(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

int ProgramStartup::run(int argc, char **argv)
{
    // An installer or uninstaller at work: leave without a word.
    {
        NamedLock setupProbe(QString::fromLatin1(kSetupMutexName));
        if (setupProbe.tryAcquire() != NamedLock::Acquired)
            return 0;
    }

    // One client per user; the lock is held until the process ends.
    static NamedLock clientLock(QString::fromLatin1(kClientMutexName));
    if (clientLock.tryAcquire() != NamedLock::Acquired) {
        SystemMessageBox::show(QStringLiteral("信息"), QStringLiteral("墨舟程序已经启动！"),
                               SystemMessageBox::Error);
        return 0;
    }

    auto app = std::make_unique<QApplication>(argc, argv);

    QFile styleSheet(getDataDirectory() + "Config/velmar.qss");
    if (!styleSheet.open(QIODevice::ReadOnly))
        return -1;
    app->setStyleSheet(styleSheetText(styleSheet.readAll()));
    styleSheet.close();

    // The login dialog is not part of this build yet: stop where it would run, as a
    // dialog that the user closed does.
    qInfo("velmar: start-up checks passed; the login dialog is not available in this build");
    return -1;
}
