/*
 * Checks where the program keeps its data and how that folder is first filled. The path tests go
 * from explicit arguments to compose(), through the environment variables, to the case where no
 * home is known and the process must exit. The last test runs seed() on a made-up installation in
 * a temporary folder, and its steps build on each other: the second call needs the folder that the
 * first one made.
 */
#include "platform/DataDirectory.h"
#include "platform/SpecialFolders.h"
#include "support/TempEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Replaces the former content, since WriteOnly truncates the file. A failed ASSERT_TRUE returns
// from this helper alone, and the calling test runs on with the failure recorded.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(DataDirectory, ConfigPathTextIsTrimmedAndAppended)
{
    QTemporaryDir programFolder;
    // The trimmed text is joined to "velmar" without a separator, so "test\r\n" gives
    // "velmartest". The text is read as UTF-8, and an empty file adds nothing.
    struct Case {
        QByteArray content;
        const char *expected;
    } cases[] = {
        {"test", "/home/u/.local/share/velmartest/"},
        {"test\r\n", "/home/u/.local/share/velmartest/"},
        {"  二号\n", "/home/u/.local/share/velmar二号/"},
        {"", "/home/u/.local/share/velmar/"},
    };
    for (const Case &c : cases) {
        writeFile(programFolder.path() + "/ConfigPath.txt", c.content);
        EXPECT_EQ(DataDirectory::compose("/home/u/.local/share", programFolder.path()),
                  QString::fromUtf8(c.expected))
            << c.content.constData();
    }
    // Without the file the result is the same as with an empty one.
    QFile::remove(programFolder.path() + "/ConfigPath.txt");
    EXPECT_EQ(DataDirectory::compose("/d", programFolder.path()), QStringLiteral("/d/velmar/"));
}

TEST(DataDirectory, FollowsTheUsersDataHome)
{
    TempEnv env;
    EXPECT_EQ(getDataDirectory(), env.dataHome() + "/velmar/");
    env.unset("XDG_DATA_HOME");
    env.set("HOME", "/home/someone");
    EXPECT_EQ(getDataDirectory(), QStringLiteral("/home/someone/.local/share/velmar/"));
    // A relative XDG_DATA_HOME is not a data home (XDG base directory rules).
    env.set("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(SpecialFolders::dataHome(), QStringLiteral("/home/someone/.local/share"));
}

TEST(DataDirectoryDeathTest, NoDataHomeEndsWithAFailureCodeAndTheMessage)
{
    // The "threadsafe" style starts the test binary afresh for the child and runs this test again
    // up to EXPECT_EXIT, so the child also goes through the environment changes below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempEnv env;
    env.unset("XDG_DATA_HOME");
    env.unset("HOME");
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    env.unset("QT_QPA_PLATFORM");
    // The message is matched against what the child writes to stderr, and the exit code must be
    // exactly 1.
    EXPECT_EXIT(getDataDirectory(), testing::ExitedWithCode(1),
                "错误: 系统缺失程序运行所需配置文件，请重新安装");
}

// A first start of an installed client: the data folder is made for its owner alone and gets
// the installation's style sheet; a sheet of the user's own stays, and a program outside an
// installation leaves the folder without one.
TEST(DataDirectory, SeedCopiesTheInstalledStyleSheetOnlyWhereNoneIs)
{
    QTemporaryDir root;
    // The style sheet is found relative to the program's folder: from velmar/bin it is
    // ../share/velmar/Config/velmar.qss.
    const QString program = root.path() + "/velmar/bin";
    ASSERT_TRUE(QDir().mkpath(program));
    ASSERT_TRUE(QDir().mkpath(root.path() + "/velmar/share/velmar/Config"));
    writeFile(root.path() + "/velmar/share/velmar/Config/velmar.qss", "QWidget { color: red; }");
    const QString data = root.path() + "/home/.local/share/velmar/";

    ASSERT_TRUE(DataDirectory::seed(data, program));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(data).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: all rights for the owner, none
    // for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QFile sheet(data + "Config/velmar.qss");
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    EXPECT_EQ(sheet.readAll(), QByteArray("QWidget { color: red; }"));
    sheet.close();

    // Another colour than the installed sheet's shows whether the second seed() overwrote the
    // user's file.
    writeFile(data + "Config/velmar.qss", "QWidget { color: blue; }");
    ASSERT_TRUE(DataDirectory::seed(data, program));
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    EXPECT_EQ(sheet.readAll(), QByteArray("QWidget { color: blue; }"));

    const QString bare = root.path() + "/other/velmar/";
    // No share folder lies beside build/bin, so there is nothing to copy. That still counts as
    // success, and the data folder is made all the same.
    ASSERT_TRUE(DataDirectory::seed(bare, root.path() + "/build/bin"));
    EXPECT_TRUE(QFileInfo(bare).isDir());
    EXPECT_FALSE(QFileInfo::exists(bare + "Config/velmar.qss"));

    // A data folder that cannot be made (a file stands in its place).
    writeFile(root.path() + "/blocked", "");
    EXPECT_FALSE(DataDirectory::seed(root.path() + "/blocked/velmar/", program));
}
