#ifndef SETUP_COMMON_INVOKINGUSER_H
#define SETUP_COMMON_INVOKINGUSER_H

#include "platform/NamedLock.h"

#include <QString>

#include <functional>
#include <sys/types.h>

// The user for whom a setup program works. Run by a user, that user. Run as root through
// sudo or pkexec (SUDO_UID / PKEXEC_UID), the user who asked: that user's client and setup
// programs hold their locks in that user's runtime folder, so the locks are taken there, with
// that user's rights (the effective ids are switched around the open and the lock).
class InvokingUser
{
public:
    // The client's, the installer's and the setup programs' lock names.
    static const char kClientLock[];
    static const char kInstallerLock[];
    static const char kSetupLock[];

    // From the process's ids and environment.
    static InvokingUser find();

    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    // Root acting for another user.
    bool isSwitched() const { return m_switched; }

    // The user's runtime folder: /run/user/<uid> when it is the user's, else the private
    // /tmp/velmar-<uid> that the client itself falls back to. Empty when none can be had.
    QString runtimeFolder() const;

    // Runs the function with the user's effective ids (only when switched), then returns to
    // root. False when the ids could not be switched (the function did not run).
    bool runAs(const std::function<void()> &function) const;

    // Takes the named lock where the user's programs look for it.
    NamedLock::Result tryLock(NamedLock *lock) const;
    QString lockFolder() const { return m_switched ? runtimeFolder() : QString(); }

private:
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_switched = false;
};

#endif
