#include "ProgramStartup.h"

#include "Velmar.h"
#include "WindowServices.h"
#include "WindowWarmUp.h"

#include "controller/JingleGlue.h"
#include "controller/velmarQNetworkAccessManager.h"
#include "kit/base/logging.h"
#include "model/VelmarConfig.h"
#include "platform/DataDirectory.h"
#include "platform/NamedLock.h"
#include "platform/SystemMessageBox.h"
#include "ui/Login.h"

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

    // A first start of an installed client finds an empty data folder: it gets the
    // installation's style sheet.
    const QString dataFolder = getDataDirectory();
    if (!DataDirectory::seed(dataFolder, QCoreApplication::applicationDirPath()))
        LOG(LS_WARNING) << "data folder not prepared: " << dataFolder.toStdString();
    QFile styleSheet(dataFolder + DataDirectory::kStyleSheet);
    if (!styleSheet.open(QIODevice::ReadOnly))
        return -1;
    app->setStyleSheet(styleSheetText(styleSheet.readAll()));
    styleSheet.close();

    VelmarConfig *config = VelmarConfig::instance();
    config->loadConfig();
    JingleGlue *glue = JingleGlue::instance();
    // The update download goes through the controller's manager, which carries the CA list.
    auto login = std::make_unique<Login>(LoginContext::make(config, glue, glue->networkManager(),
                                                            getDataDirectory(),
                                                            QCoreApplication::applicationDirPath()));

    // The main window's process-wide set-up runs while the dialog waits for the user; whatever
    // has not run when the dialog ends is left to the window. GStreamer's initialisation (joined
    // when the program ends) starts there or, at the latest, once the login is accepted: the
    // home page's first load needs it.
    WindowWarmUp warmUp(login.get());
    // The first answer (to the start-up check) shows the fields again; after a check that
    // timed out nothing is warmed and the window pays for it all as before.
    QObject::connect(login.get(), &Login::sigAnswer, &warmUp, &WindowWarmUp::start);
    int exitCode = -1;
    const int result = login->exec();
    warmUp.stop();
    if (result == QDialog::Accepted) {
        // The XMPP login runs on the signalling thread while the main window is built; the
        // window's init takes it over where it would start one.
        glue->startXmppAhead();
        warmUp.startMedia();
        exitCode = runMainWindow(login.get(), glue, &clientLock);
    }
    // Closed, or ended by an update download: the destructor starts a verified update.
    login.reset();
    glue->shutdown();
    return exitCode;
}

// The user has logged in: the main window runs until the user exits or the account is taken
// over elsewhere; the result is the event loop's exit code. The login dialog stays alive until
// then (its destructor starts a verified update).
int ProgramStartup::runMainWindow(Login *login, JingleGlue *glue, NamedLock *clientLock)
{
    Q_UNUSED(login);
    Q_UNUSED(glue);
    return Velmar::runAfterLogin(WindowServices::program(), clientLock);
}
