/*
 * Checks that a named lock has one holder at a time, within a process and across processes, and
 * where its file is placed. Each test sets up its TempEnv before it creates a lock.
 */
#include "platform/NamedLock.h"
#include "support/TempEnv.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(NamedLock, SecondHolderIsRefusedUntilReleased)
{
    TempEnv env;
    NamedLock first(QStringLiteral("{AB49C45E-B7A8-4359-8429-51B65B55718C}"));
    NamedLock second(QStringLiteral("{AB49C45E-B7A8-4359-8429-51B65B55718C}"));
    ASSERT_EQ(first.tryAcquire(), NamedLock::Acquired);
    EXPECT_EQ(second.tryAcquire(), NamedLock::AlreadyHeld);
    first.release();
    EXPECT_EQ(second.tryAcquire(), NamedLock::Acquired);
    EXPECT_TRUE(QFileInfo(second.filePath()).absolutePath() == env.runtimeDir());
}

TEST(NamedLock, OtherProcessSeesTheLockAndItDiesWithTheHolder)
{
    TempEnv env;
    NamedLock held(QStringLiteral("probe"));
    ASSERT_EQ(held.tryAcquire(), NamedLock::Acquired);

    // util-linux flock(1) is an independent client of the same kernel lock.
    QProcess other;
    // With --nonblock a taken lock ends flock at once, and 7 tells that refusal apart from other
    // failures.
    other.start("flock", {"--nonblock", "--conflict-exit-code", "7", held.filePath(), "true"});
    ASSERT_TRUE(other.waitForFinished(10000));
    EXPECT_EQ(other.exitCode(), 7);

    held.release();
    // Now flock gets the lock and runs true, whose exit code 0 is passed on.
    other.start("flock", {"--nonblock", held.filePath(), "true"});
    ASSERT_TRUE(other.waitForFinished(10000));
    EXPECT_EQ(other.exitCode(), 0);
}

TEST(NamedLock, NamesCannotLeaveTheRuntimeFolder)
{
    TempEnv env;
    // The ../ parts must not take effect, yet the name must still give a usable lock.
    NamedLock lock(QStringLiteral("../../etc/evil"));
    EXPECT_EQ(QFileInfo(lock.filePath()).absolutePath(), env.runtimeDir());
    EXPECT_EQ(lock.tryAcquire(), NamedLock::Acquired);
}

TEST(NamedLock, FallsBackToAPrivateTmpFolder)
{
    TempEnv env;
    env.unset("XDG_RUNTIME_DIR");
    NamedLock lock(QStringLiteral("fallback"));
    ASSERT_EQ(lock.tryAcquire(), NamedLock::Acquired);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(lock.filePath()).absolutePath()).constData(), &st), 0);
    // 077 selects the group and other bits: mode 0700 gives 0, while 0755 would give 055.
    EXPECT_EQ(st.st_mode & 077, 0u);
}
