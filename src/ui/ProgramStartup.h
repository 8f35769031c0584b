#ifndef PROGRAMSTARTUP_H
#define PROGRAMSTARTUP_H

#include <QByteArray>
#include <QString>

class JingleGlue;
class Login;
class NamedLock;

// The client's entry sequence: keeps clear of a running installer or uninstaller,
// allows one client per user, creates the application, gives an empty data folder the
// installation's style sheet, applies the style sheet, runs the login dialog and then the main
// window.
class ProgramStartup
{
public:
    // Held by the installer and the uninstaller while they run.
    static const char *const kSetupMutexName;
    // Held by a running client for its whole life.
    static const char *const kClientMutexName;

    // Runs the program; the result is the process exit code.
    static int run(int argc, char **argv);

    // The style sheet's text: the bytes up to the first NUL, read as UTF-8.
    static QString styleSheetText(const QByteArray &bytes);

private:
    // Runs the main window after a successful login; its result is the exit code.
    static int runMainWindow(Login *login, JingleGlue *glue, NamedLock *clientLock);
};

#endif
