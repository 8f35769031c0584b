#ifndef PLATFORM_NAMEDLOCK_H
#define PLATFORM_NAMEDLOCK_H

#include <QString>

// A lock that processes of one user find by name, the counterpart of a named mutex.
// It is an exclusive flock() on a file in the user's runtime folder, so the kernel
// frees it when the holding process ends, however it ends.
class NamedLock
{
public:
    enum Result { Acquired, AlreadyHeld, Failed };

    explicit NamedLock(const QString &name);
    // The lock in a given folder instead of the user's runtime folder (a setup program run
    // as root takes the invoking user's locks in that user's runtime folder).
    NamedLock(const QString &name, const QString &folder);
    ~NamedLock();
    NamedLock(const NamedLock &) = delete;
    NamedLock &operator=(const NamedLock &) = delete;

    // Takes the lock without waiting. AlreadyHeld when another holder has it.
    Result tryAcquire();
    void release();
    bool isHeld() const { return m_fd >= 0; }
    QString filePath() const;

private:
    QString m_name;
    QString m_folder;
    int m_fd = -1;
};

#endif
