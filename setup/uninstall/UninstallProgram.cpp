/*
 * Runs the uninstaller from start to exit code: sets up the install log, probes the client's and
 * the installer's locks, then takes the setup lock and keeps it while the window removes the
 * installation. The log path must be set before the first log line is written. A lock that is not
 * free ends the run through refuse(). Once the window is up, the exit code comes from what its
 * worker reported, not from the event loop.
 */
#include "setup/uninstall/UninstallProgram.h"

#include "platform/NamedLock.h"
#include "setup/common/InstallLayout.h"
#include "setup/common/InstallLog.h"
#include "setup/common/InvokingUser.h"
#include "setup/common/MsgBox.h"
#include "setup/common/SetupBox.h"
#include "setup/uninstall/uninstall_velmar.h"

#include <QApplication>

#include <cerrno>
#include <memory>

namespace {

const char kEndBanner[] = "墨舟卸载程序---卸载---结束";

// error is the errno of the failed lock attempt, or 0 when the attempt set none.
int refuse(const QString &logText, const QString &boxText, int error)
{
    writeInstallLog(logText);
    writeInstallLog(QStringLiteral("uninstall---lasterr：") + QString::number(error));
    InstallLog::writeBanner(QString::fromUtf8(kEndBanner));
    SetupBox::show(QStringLiteral("卸载异常"), boxText, 2, true, 0);
    MsgBox::destroyInstance();
    return 1;
}

// Whether another program holds the lock: it is taken and released at once when free.
bool isHeldElsewhere(const InvokingUser &user, const char *name, int *error)
{
    NamedLock probe(QString::fromLatin1(name), user.lockFolder());
    errno = 0;
    const NamedLock::Result result = user.tryLock(&probe);
    *error = errno;
    // Any result but Acquired counts as held, so a lock that cannot be checked stops the uninstall
    // too.
    return result != NamedLock::Acquired;
}

} // namespace

int UninstallProgram::run(int argc, char **argv)
{
    QApplication app(argc, argv);
    MsgBox::instance();

    const InstallLayout layout(InstallLayout::runningPrefix());
    const QString logPath = layout.logPath();
    if (logPath.isEmpty()) {
        SetupBox::show(QStringLiteral("卸载异常"), QStringLiteral("软件环境异常,找不到通用路径"), 2, true, 0);
        MsgBox::destroyInstance();
        return 1;
    }
    InstallLog::prepareFolder(logPath);
    InstallLog::setInstallLogPath(logPath);
    InstallLog::setOpenLogPath(logPath);
    InstallLog::writeBanner(QStringLiteral("墨舟卸载程序---卸载---开始"));

    const InvokingUser user = InvokingUser::find();
    int error = 0;
    if (isHeldElsewhere(user, InvokingUser::kClientLock, &error))
        return refuse(QStringLiteral("墨舟程序正在运行，无法执行安装操作"), QStringLiteral("墨舟程序正在运行"), error);
    if (isHeldElsewhere(user, InvokingUser::kInstallerLock, &error))
        return refuse(QStringLiteral("安装包正在运行，无法执行安装操作"), QStringLiteral("安装包正在运行"), error);

    // Held for the whole run: the client and other setup programs stay away meanwhile.
    NamedLock setupLock(QString::fromLatin1(InvokingUser::kSetupLock), user.lockFolder());
    errno = 0;
    if (user.tryLock(&setupLock) != NamedLock::Acquired) {
        error = errno;
        return refuse(QStringLiteral("相关卸载/安装程序已运行"), QStringLiteral("相关卸载/安装程序已运行"), error);
    }

    // Stays 1 when startUninstall() returns false; then neither the window nor the event loop
    // runs.
    int code = 1;
    {
        // The inner scope ends the window before the message box is destroyed. If the worker still
        // runs at that point, the window's destructor ends the process and nothing below is
        // reached.
        uninstall_velmar window(layout);
        if (window.startUninstall()) {
            window.show();
            app.exec();
            code = window.succeeded() ? 0 : 1;
        }
    }
    MsgBox::destroyInstance();
    return code;
}
