#include "platform/DataDirectory.h"
#include "platform/SpecialFolders.h"
#include "support/TempEnv.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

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
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempEnv env;
    env.unset("XDG_DATA_HOME");
    env.unset("HOME");
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    env.unset("QT_QPA_PLATFORM");
    EXPECT_EXIT(getDataDirectory(), testing::ExitedWithCode(1),
                "错误: 系统缺失程序运行所需配置文件，请重新安装");
}
