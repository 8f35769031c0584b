/*
 * Builds the real surroundings for UpdateSwap and runs it once: the paths come from the
 * installation that holds the running program, the lock is tried as the invoking user, and pauses,
 * boxes and the launch are passed in as lambdas. The log must be set up before the swap runs,
 * since the swap writes there from its first steps. The message box is destroyed on both ways out,
 * while the application object still exists.
 */
#include "setup/update/UpdateSwapProgram.h"

#include "setup/common/InstallLayout.h"
#include "setup/common/InstallLog.h"
#include "setup/common/InvokingUser.h"
#include "setup/common/MsgBox.h"
#include "setup/common/SetupBox.h"
#include "setup/update/UpdateSwap.h"

#include <QApplication>
#include <QThread>

#include <csignal>

int UpdateSwapProgram::run(int argc, char **argv)
{
    // A write beyond the file size limit fails (and is reported) instead of ending the program.
    ::signal(SIGXFSZ, SIG_IGN);

    QApplication app(argc, argv);
    MsgBox::instance();

    const InstallLayout layout(InstallLayout::runningPrefix());
    const QString logPath = layout.logPath();
    if (logPath.isEmpty()) {
        SetupBox::show(QStringLiteral("更新异常"), QStringLiteral("软件环境异常,找不到通用路径"),
                       MsgBox::Error, true, 0);
        MsgBox::destroyInstance();
        return 1;
    }
    InstallLog::prepareFolder(logPath);
    InstallLog::setInstallLogPath(logPath);
    InstallLog::setOpenLogPath(logPath);

    const InvokingUser user = InvokingUser::find();
    UpdateSwap::Services services;
    // Blocks this thread; no event loop runs during the swap's pauses.
    services.sleep = [](int ms) { QThread::msleep(ulong(ms)); };
    services.showBox = [](const QString &title, const QString &text, int grade) {
        SetupBox::show(title, text, grade, true, 0);
    };
    // user is captured by reference, so it must outlive the swap. The probe lasts only for this
    // call, so the client can take its lock again afterwards.
    services.tryClientLock = [&user] {
        NamedLock probe(QString::fromLatin1(InvokingUser::kClientLock), user.lockFolder());
        return user.tryLock(&probe);
    };
    services.startDetached = [](const std::string &program, const std::string &folder,
                                std::string *error) {
        return DetachedLauncher::start(program, {}, folder, error);
    };

    UpdateSwap swap(layout.binFolder(), layout.prefix() + QStringLiteral("/share/velmar/update-signing.pub"),
                    services);
    const int code = swap.run();
    MsgBox::destroyInstance();
    return code;
}
