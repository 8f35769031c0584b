#ifndef SETUP_UPDATE_UPDATESWAP_H
#define SETUP_UPDATE_UPDATESWAP_H

#include "platform/DetachedLauncher.h"
#include "platform/NamedLock.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

// Finishes an update of an installation: puts the delivered update program bin/update in place
// of the update program one folder above bin/, then starts the client bin/velmar again.
//
// The delivered program counts only when bin/update.sig, a detached Ed25519 signature over it,
// verifies with the installed key; it is checked before anything else, and the bytes that
// verified are the bytes written. The swap waits for the client to have ended (its lock), then
// writes a new file beside the old one and renames it over, so the old update program stays
// whole until the new one is complete on disk. A failed swap is reported and the client is
// started all the same. Every step goes to the install log (InstallLog, set up by the caller).
class UpdateSwap
{
public:
    // What the swap needs of its surroundings; the program passes the real ones.
    struct Services
    {
        std::function<void(int ms)> sleep;
        // A message box (title, text, grade as the setup tools' box takes it); returns once
        // the user has answered it.
        std::function<void(const QString &title, const QString &text, int grade)> showBox;
        // One attempt to take the client's lock, released at once when taken.
        std::function<NamedLock::Result()> tryClientLock;
        std::function<DetachedLauncher::Result(const std::string &program,
                                               const std::string &folder, std::string *error)>
            startDetached;
    };

    enum ExitCode {
        Done = 0,
        Refused = 1, // the client is still running: nothing was touched
        Failed = 2,  // the swap or the client's start failed (each was reported)
    };

    // The delivered program is larger than any update program: it is not read.
    static constexpr qint64 MaxProgramSize = 64 * 1024 * 1024;

    // programFolder: the installation's bin/ folder; keyFile: the installed public key.
    UpdateSwap(const QString &programFolder, const QString &keyFile, const Services &services);

    int run();

    QString sourcePath() const;
    QString signaturePath() const;
    QString targetPath() const;
    QString clientPath() const;

    static const int StartPause = 1500;
    static const int LockAttempts = 3;
    static const int LockPause = 500;
    static const int RetryPause = 2000;

private:
    enum Source { NoSource, Signed, Unsigned };

    Source readSource(QByteArray *program);
    bool waitForClient();
    bool swap(const QByteArray &program);
    bool replaceTarget(const QByteArray &program, int *error);
    bool startClient();

    const QString m_programFolder;
    const QString m_keyFile;
    const Services m_services;
};

#endif
