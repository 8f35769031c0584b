/*
 * Maps a name to a lock file and holds an flock() on it through |m_fd|, which is -1 while the lock
 * is not held.
 */
#include "platform/NamedLock.h"

#include "platform/SpecialFolders.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

NamedLock::NamedLock(const QString &name) : m_name(name) {}

NamedLock::NamedLock(const QString &name, const QString &folder) : m_name(name), m_folder(folder) {}

NamedLock::~NamedLock()
{
    release();
}

QString NamedLock::filePath() const
{
    // Names such as "{AB49C45E-...}" are safe file names; anything else is replaced so that
    // a name can never reach outside the runtime folder.
    QString safe;
    for (QChar c : m_name)
        safe += (c.isLetterOrNumber() || c == '-' || c == '{' || c == '}' || c == '_') ? c : QChar('_');
    const QString dir = m_folder.isEmpty() ? SpecialFolders::runtimeFolder() : m_folder;
    if (dir.isEmpty())
        return QString();
    return dir + "/velmar-lock-" + safe;
}

NamedLock::Result NamedLock::tryAcquire()
{
    if (m_fd >= 0)
        return Acquired;
    const QString path = filePath();
    if (path.isEmpty())
        return Failed;
    const QByteArray native = QFile::encodeName(path);
    // O_CLOEXEC keeps programs started meanwhile from inheriting the descriptor, which could hold
    // the lock beyond this process's end.
    int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Failed;
    // The lock belongs to this opening of the file, so a second NamedLock on it in the same
    // process also gets AlreadyHeld.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? AlreadyHeld : Failed;
    }
    m_fd = fd;
    return Acquired;
}

// The file stays: were it removed, two processes could lock different files under one name.
void NamedLock::release()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}
