/*
 * Exercises file and folder removal on real files in a temporary tree, and checks the result on
 * disk, the log lines and the progress calls. The fixture points the install log into that tree
 * and gives the remover a pause function that only records the requested milliseconds, so retry
 * timing is checked without sleeping. The log path is shared by the whole process, so it is set
 * before each test and put back afterwards.
 */
#include "setup/common/FileRemover.h"
#include "setup/common/InstallLog.h"

#include "support/TempEnv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class FileRemoverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        env.set("XDG_STATE_HOME", env.path() + "/state");
        InstallLog::setInstallLogPath(InstallLog::defaultPath(false));
        // The log cannot be written until its folder exists, and logLines() would then return an
        // empty list.
        ASSERT_TRUE(InstallLog::prepareFolder(InstallLog::installLogPath()));
    }
    void TearDown() override { InstallLog::setInstallLogPath("install.log"); }

    QStringList logLines() const
    {
        QFile file(InstallLog::installLogPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        // Drops the time stamp, which differs on every run: "stamp:::text" becomes "text". Section
        // 1 runs to the end of the line, so a later ":::" in the message is kept.
        for (const QString &line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts))
            lines << line.section(":::", 1);
        return lines;
    }
    // The mode is set after the bytes are written, and by chmod, so the umask cannot alter it.
    static void write(const QString &path, const QByteArray &bytes, mode_t mode)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
    }

    TempEnv env;
    std::vector<int> pauses;
    // Stands in for real sleeping: the five pauses of 1500 ms in the retry test would otherwise
    // take 7.5 seconds.
    FileRemover remover{[this](int ms) { pauses.push_back(ms); }};
};

// A lone or doubled root slash stays "/" and is not trimmed to nothing, a relative path stays
// relative, and a backslash is an ordinary character.
TEST(NormalizePath, CollapsesSeparatorsAndDropsATrailingOne)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"/home//u///.local/opt/velmar/", "/home/u/.local/opt/velmar"},
        {"/opt/velmar", "/opt/velmar"},
        {"relative//bin//", "relative/bin"},
        {"/", "/"},
        {"//", "/"},
        {"", ""},
        {"/with\\backslash/", "/with\\backslash"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalizePath(c.in), QString(c.out)) << c.in;
}

TEST_F(FileRemoverTest, ForcedDeletionTriesSixTimesWithPausesBetween)
{
    const QString file = env.path() + "/file.txt";
    // Unlinking depends on the folder's permissions, so a read-only file is no obstacle.
    write(file, "x", 0400);
    EXPECT_TRUE(remover.forceDeleteFile(file));
    EXPECT_FALSE(QFile::exists(file));
    // A missing file counts as deleted, and is logged as a success below.
    EXPECT_TRUE(remover.forceDeleteFile(env.path() + "/never-there"));
    // Both calls succeeded at the first attempt, and a pause follows only a failed one.
    EXPECT_TRUE(pauses.empty());

    // A folder at the path resists every attempt (unlink refuses folders, also for root).
    const QString stubborn = env.path() + "/stubborn";
    ASSERT_TRUE(QDir().mkpath(stubborn));
    EXPECT_FALSE(remover.forceDeleteFile(stubborn));
    // Six attempts have five gaps between them; there is no pause after the last failure.
    EXPECT_EQ(pauses, std::vector<int>(5, 1500));

    // One that goes away during the fifth pause is reported deleted by the sixth attempt.
    pauses.clear();
    // The callback removes the folder itself, which makes the moment exact: the count is raised
    // first, so 5 means the fifth pause is under way.
    FileRemover lateRemover([&](int ms) {
        pauses.push_back(ms);
        if (pauses.size() == 5)
            QDir(stubborn).removeRecursively();
    });
    EXPECT_TRUE(lateRemover.forceDeleteFile(stubborn));
    EXPECT_EQ(pauses.size(), 5u);

    // Each call logs two lines however often it retries: the request, then the outcome. Four calls
    // give eight lines.
    EXPECT_EQ(logLines(), QStringList({
                              QStringLiteral("强制删除文件:") + file,
                              QStringLiteral("删除文件") + file + QStringLiteral("成功"),
                              QStringLiteral("强制删除文件:") + env.path() + "/never-there",
                              QStringLiteral("删除文件") + env.path() + QStringLiteral("/never-there成功"),
                              QStringLiteral("强制删除文件:") + stubborn,
                              QStringLiteral("删除文件") + stubborn + QStringLiteral("失败"),
                              QStringLiteral("强制删除文件:") + stubborn,
                              QStringLiteral("删除文件") + stubborn + QStringLiteral("成功"),
                          }));
}

TEST_F(FileRemoverTest, FolderDeletionReportsEveryFileAgainstTheWholeCount)
{
    const QString root = env.path() + "/velmar";
    ASSERT_TRUE(QDir().mkpath(root + "/bin"));
    ASSERT_TRUE(QDir().mkpath(root + "/Pages/img"));
    write(root + "/bin/velmar", "elf", 0755);
    write(root + "/bin/readonly", "r", 0400);
    write(root + "/Pages/a.html", "a", 0644);
    write(root + "/Pages/img/b.png", "b", 0644);
    const QString outsideFile = env.path() + "/secret";
    write(outsideFile, "secret", 0400);
    // A link inside the tree to a file outside it: deletion has to remove the link and leave its
    // target alone.
    ASSERT_EQ(::symlink(QFile::encodeName(outsideFile).constData(),
                        QFile::encodeName(root + "/Pages/link").constData()), 0);

    std::vector<std::pair<int64_t, int64_t>> progress;
    QStringList names;
    remover.setProgress([&](int64_t total, int64_t done, const QString &name) {
        progress.emplace_back(total, done);
        names << name;
    });
    EXPECT_TRUE(remover.deleteDirectory(root + "//"));
    EXPECT_FALSE(QFileInfo::exists(root));
    // Four regular files and the link are counted; the folders are not.
    ASSERT_EQ(progress.size(), 5u);
    // The total is 5 from the first call on, so the tree must be counted before deletion begins,
    // while the done value runs from 1 to 5.
    for (size_t i = 0; i < progress.size(); ++i)
        EXPECT_EQ(progress[i], std::make_pair(int64_t(5), int64_t(i + 1)));
    // Sorted because the order in which a folder lists its entries is not fixed.
    names.sort();
    EXPECT_EQ(names, QStringList({"a.html", "b.png", "link", "readonly", "velmar"}));

    struct stat st;
    // stat() follows links and chmod does too, so an unchanged 0400 shows that the target's mode
    // was not altered through the link.
    ASSERT_EQ(::stat(QFile::encodeName(outsideFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);

    EXPECT_TRUE(remover.deleteDirectory(root));  // already gone
    // Unlike forceDeleteFile(), removing a folder leaves no lines in the log.
    EXPECT_TRUE(logLines().isEmpty());
}

} // namespace
