/*
 * Finds out whether root is acting for another user and, if so, runs chosen work with that user's
 * effective ids, so that new folders and locks are made with that user's rights. find() settles
 * the ids once, and the other methods branch on the switched flag; without it they work as the
 * process already is. Effective ids belong to the whole process, so other threads are affected as
 * well while runAs is at work.
 */
#include "setup/common/InvokingUser.h"

#include "platform/SpecialFolders.h"

#include <QByteArray>
#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

const char InvokingUser::kClientLock[] = "{AB49C45E-B7A8-4359-8429-51B65B55718C}";
const char InvokingUser::kInstallerLock[] = "{AB49C45E-B7A8-4359-8429-51B65B55718D}";
const char InvokingUser::kSetupLock[] = "{AB49C45E-B7A8-4359-8429-51B65B55718E}";

namespace {

// Zero is refused so that the variables cannot name root, and the upper limit keeps clear of the
// all-ones id that the system calls reserve. "1000" is accepted; "0" and "4294967295" are not.
bool parseUid(const QByteArray &text, uid_t *uid)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    if (!ok || value == 0 || value > 0x7fffffffULL)
        return false;
    *uid = uid_t(value);
    return true;
}

// Compares with the given uid, because the caller's effective uid is root's at this point.
bool isFolderOf(const QString &path, uid_t uid)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == uid && (st.st_mode & 077) == 0;
}

} // namespace

InvokingUser InvokingUser::find()
{
    InvokingUser user;
    user.m_uid = ::geteuid();
    user.m_gid = ::getegid();
    if (user.m_uid != 0)
        return user;
    uid_t uid;
    // PKEXEC_UID is read only when SUDO_UID gives no usable id; with neither, root works for
    // itself.
    if (!parseUid(qgetenv("SUDO_UID"), &uid) && !parseUid(qgetenv("PKEXEC_UID"), &uid))
        return user;
    user.m_uid = uid;
    user.m_switched = true;
    if (const passwd *entry = ::getpwuid(uid))
        user.m_gid = entry->pw_gid;
    else
        user.m_gid = gid_t(uid);  // no entry: a group of the same number, never root's
    return user;
}

QString InvokingUser::runtimeFolder() const
{
    if (!m_switched)
        return SpecialFolders::runtimeFolder();
    const QString run = QStringLiteral("/run/user/%1").arg(m_uid);
    if (isFolderOf(run, m_uid))
        return run;
    const QString fallback = QStringLiteral("/tmp/velmar-%1").arg(m_uid);
    // Made inside runAs so that the folder belongs to the user and not to root. The mkdir result
    // is not needed: the check below also decides about a folder that was already there.
    runAs([&] { ::mkdir(QFile::encodeName(fallback).constData(), 0700); });
    return isFolderOf(fallback, m_uid) ? fallback : QString();
}

bool InvokingUser::runAs(const std::function<void()> &function) const
{
    if (!m_switched) {
        function();
        return true;
    }
    // The group goes first, because changing it needs the root rights that seteuid gives up. The
    // way back runs in the opposite order for the same reason.
    if (::setegid(m_gid) != 0)
        return false;
    if (::seteuid(m_uid) != 0) {
        ::setegid(0);
        return false;
    }
    function();
    // Back to root; failing that, nothing more may run with mixed rights.
    if (::seteuid(0) != 0 || ::setegid(0) != 0)
        ::_exit(127);
    return true;
}

NamedLock::Result InvokingUser::tryLock(NamedLock *lock) const
{
    // Root acting for a user never falls back to root's own folder.
    if (m_switched) {
        const QString folder = runtimeFolder();
        // The added slash stops /run/user/100 from matching a lock below /run/user/1000.
        if (folder.isEmpty() || !lock->filePath().startsWith(folder + '/'))
            return NamedLock::Failed;
    }
    NamedLock::Result result = NamedLock::Failed;
    if (!runAs([&] { result = lock->tryAcquire(); }))
        return NamedLock::Failed;
    return result;
}
