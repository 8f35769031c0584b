/*
 * Checks where install log lines go, how they are laid out, and when writing is refused. Each test
 * points the process-wide log path into a temporary state folder but leaves that folder uncreated,
 * so prepareFolder() has to run before a write can succeed. One test follows normal writing and
 * its permissions; the other puts unsuitable things at the log's path and expects every write to
 * fail without touching anything else.
 */
#include "setup/common/InstallLog.h"

#include "support/TempEnv.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a link would be reported by its own mode and not its target's. A path that cannot
// be examined gives 0, which matches none of the modes expected here.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class InstallLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env.set("XDG_STATE_HOME", env.path() + "/state");
        logPath = InstallLog::defaultPath(false);
        InstallLog::setInstallLogPath(logPath);
    }
    void TearDown() override { InstallLog::setInstallLogPath("install.log"); }

    TempEnv env;
    QString logPath;
};

TEST_F(InstallLogTest, LinesGoToAPrivateFileInAPrivateFolder)
{
    EXPECT_EQ(logPath, env.path() + "/state/velmar/install.log");
    EXPECT_FALSE(writeInstallLog("before the folder exists"));
    ASSERT_TRUE(InstallLog::prepareFolder(logPath));
    EXPECT_EQ(modeOf(env.path() + "/state/velmar"), 0700u);

    ASSERT_TRUE(writeInstallLog(QStringLiteral("强制删除文件:/x y")));
    ASSERT_TRUE(InstallLog::writeBanner(QStringLiteral("墨舟卸载程序---卸载---开始")));
    EXPECT_EQ(modeOf(logPath), 0600u);

    const QStringList lines = QString::fromUtf8(contents(logPath)).split('\n');
    // Two lines, each ended by a newline, split into three parts with the last one empty.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[2], "");
    // Date, time and one more field without spaces, then the ":::" that separates the stamp from
    // the message.
    const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\S+:::");
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(":::强制删除文件:/x y")));
    EXPECT_TRUE(lines[1].endsWith(":::" + QString(27, '*') + QStringLiteral("墨舟卸载程序---卸载---开始")
                                  + QString(31, '*')));
}

TEST_F(InstallLogTest, PlantedOrSharedLogsAreNotWritten)
{
    ASSERT_TRUE(InstallLog::prepareFolder(logPath));
    const QString target = env.path() + "/target";
    QFile::remove(target);

    const struct {
        const char *name;
        std::function<void()> plant;
    } cases[] = {
        {"a link to another file",
         [&] {
             QFile file(target);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("kept\n");
             file.close();
             ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                                 QFile::encodeName(logPath).constData()), 0);
         }},
        {"a dangling link",
         [&] {
             // Opening this link with O_CREAT would create the file it names, which is why the
             // loop checks that "nowhere" does not appear.
             ASSERT_EQ(::symlink(QFile::encodeName(env.path() + "/nowhere").constData(),
                                 QFile::encodeName(logPath).constData()), 0);
         }},
        {"a file others can read",
         [&] {
             const int fd = ::open(QFile::encodeName(logPath).constData(), O_CREAT | O_WRONLY, 0644);
             // The umask may have narrowed the mode given to open(), so fchmod sets 0644 exactly.
             ASSERT_GE(fd, 0);
             ::fchmod(fd, 0644);
             ::close(fd);
         }},
        {"a fifo", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(logPath).constData(), 0600), 0); }},
        {"a group-writable folder",
         [&] { ::chmod(QFile::encodeName(env.path() + "/state/velmar").constData(), 0770); }},
    };
    // Order matters a little: the first case creates the target, which then stays, so later rounds
    // also check that it still holds "kept". Each round ends by removing the planted entry and
    // restoring the folder's mode, so the next starts from a usable folder.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        EXPECT_FALSE(writeInstallLog("must not land"));
        EXPECT_EQ(contents(target), QByteArray(QFile::exists(target) ? "kept\n" : ""));
        EXPECT_FALSE(QFile::exists(env.path() + "/nowhere"));
        ::unlink(QFile::encodeName(logPath).constData());
        ::chmod(QFile::encodeName(env.path() + "/state/velmar").constData(), 0700);
    }
    // A refusal is not remembered: with the path free and the folder private again, the same call
    // succeeds.
    EXPECT_TRUE(writeInstallLog("back to normal"));
}

} // namespace
