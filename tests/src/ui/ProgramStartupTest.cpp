/*
 * Runs the real velmar binary as a child process and judges its start by exit code, error output
 * and the windows it opens. The fixture writes the style sheet that a normal start needs, and the
 * test process takes the named locks itself to play a running client or setup tool. Windows are
 * found and answered with xdotool. The last test calls the style sheet decoding directly, without
 * a process.
 */
#include "ui/ProgramStartup.h"

#include "platform/NamedLock.h"
#include "support/RequirePeer.h"
#include "support/TempEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

class ProgramStartupTest : public testing::Test
{
protected:
    void SetUp() override
    {
        VELMAR_REQUIRE_PEER(!qEnvironmentVariableIsEmpty("DISPLAY"),
                            "needs an X server (run the tests under xvfb-run)");
    }

    // Called before the start by the tests that need to get past the style sheet; the
    // missing-sheet test leaves it out. The file is closed, and so written out, when qss goes out
    // of scope.
    void seedStyleSheet()
    {
        QDir().mkpath(m_env.dataHome() + "/velmar/Config");
        QFile qss(m_env.dataHome() + "/velmar/Config/velmar.qss");
        ASSERT_TRUE(qss.open(QIODevice::WriteOnly));
        qss.write("QWidget { font-family: \"宋体\"; }");
    }

    // Starts velmar with this test's folders and waits for its end.
    void runVelmar(QProcess &p)
    {
        // Waits only until the process has started. Callers wait for its end themselves, some of
        // them after answering a window.
        p.start(QStringLiteral(VELMAR_BINARY), QStringList());
        ASSERT_TRUE(p.waitForStarted(10000));
    }

    // The ids of the top-level windows of a process with the given title.
    static QStringList windowsOf(qint64 pid, const QString &title)
    {
        // xdotool prints one window id per line; no match, or a search that could not run, gives
        // an empty list. The name is a regular expression, so the anchors ask for the whole title,
        // and special characters in a title would count as pattern.
        QProcess search;
        search.start("xdotool", {"search", "--pid", QString::number(pid), "--name", "^" + title + "$"});
        search.waitForFinished(10000);
        return QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

    TempEnv m_env;
};

TEST_F(ProgramStartupTest, SecondCopyShowsTheMessageAndLeavesTheFirstUntouched)
{
    seedStyleSheet();
    // The running client holds the single-instance lock.
    NamedLock running(QString::fromLatin1(ProgramStartup::kClientMutexName));
    // Held by the test process until the end of the test, so the copy started below finds it
    // taken.
    ASSERT_EQ(running.tryAcquire(), NamedLock::Acquired);

    QProcess second;
    runVelmar(second);
    QStringList windows;
    QDeadlineTimer deadline(30000);
    // Polls without a pause of its own, since each turn waits for one xdotool run. It stops at the
    // first window, at the deadline, or when the process is seen to have ended.
    while (windows.isEmpty() && !deadline.hasExpired() && second.state() == QProcess::Running)
        windows = windowsOf(second.processId(), QStringLiteral("信息"));
    ASSERT_FALSE(windows.isEmpty()) << "no message box appeared";
    EXPECT_TRUE(second.state() == QProcess::Running) << "the copy must wait for the user";

    QProcess::execute("xdotool", {"key", "--window", windows.first(), "Return"});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    // Read after the end of the process, so that the text is complete.
    const QString err = QString::fromUtf8(second.readAllStandardError());
    EXPECT_EQ(second.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("墨舟程序已经启动！")) << err.toStdString();
    EXPECT_TRUE(running.isHeld());
}

TEST_F(ProgramStartupTest, SetupToolsRunningEndsSilently)
{
    seedStyleSheet();
    NamedLock setup(QString::fromLatin1(ProgramStartup::kSetupMutexName));
    ASSERT_EQ(setup.tryAcquire(), NamedLock::Acquired);

    QProcess p;
    runVelmar(p);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    // No key is sent in this test: the process has to end by itself and say nothing.
    EXPECT_TRUE(p.readAllStandardError().isEmpty());

    // The probe leaves the single-instance lock alone.
    NamedLock client(QString::fromLatin1(ProgramStartup::kClientMutexName));
    EXPECT_EQ(client.tryAcquire(), NamedLock::Acquired);
}

TEST_F(ProgramStartupTest, MissingStyleSheetEndsWithMinusOne)
{
    QProcess p;
    runVelmar(p);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 255) << p.readAllStandardError().constData(); // -1 as the system reports it
}

TEST_F(ProgramStartupTest, WithAStyleSheetTheLoginDialogRunsAndClosingItEndsWithMinusOne)
{
    seedStyleSheet();
    {
        // A server that refuses at once: the version check fails without waiting.
        QFile ini(m_env.dataHome() + "/velmar/Config/velconfig.ini");
        // The inner block closes the file, and so flushes it, before velmar starts and reads it.
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Server]\nIp_https=127.0.0.1\nPort_https=1\n");
    }
    QProcess p;
    runVelmar(p);
    QStringList windows;
    QDeadlineTimer deadline(30000);
    while (windows.isEmpty() && !deadline.hasExpired() && p.state() == QProcess::Running)
        windows = windowsOf(p.processId(), QStringLiteral("Login"));
    ASSERT_FALSE(windows.isEmpty())
        << "no login dialog appeared; velmar " << (p.state() == QProcess::Running ? "runs" : "ended")
        << " with " << p.exitCode() << ": " << p.readAllStandardError().constData();

    // Escape closes the dialog as its close button does.
    QProcess::execute("xdotool", {"key", "--window", windows.first(), "Escape"});
    ASSERT_TRUE(p.waitForFinished(30000)) << p.readAllStandardError().constData();
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
    // An exit status keeps only the low eight bits, so -1 arrives as 255.
    EXPECT_EQ(p.exitCode(), 255) << err.toStdString();
    // The single-instance lock died with the process.
    NamedLock client(QString::fromLatin1(ProgramStartup::kClientMutexName));
    EXPECT_EQ(client.tryAcquire(), NamedLock::Acquired);
}

TEST(StyleSheetText, StopsAtTheFirstNulAndKeepsChineseText)
{
    // The length is given because a plain literal would end at the NUL: 18 characters, the NUL and
    // 19 more make 38. Without it the second rule would never reach the function.
    const QByteArray withNul("QLabel{color:red;}\0QLabel{color:blue;}", 38);
    EXPECT_EQ(ProgramStartup::styleSheetText(withNul), QStringLiteral("QLabel{color:red;}"));
    EXPECT_EQ(ProgramStartup::styleSheetText("font-family: \"宋体\";"),
              QStringLiteral("font-family: \"宋体\";"));
    // A null and an empty QString compare equal, so either result passes.
    EXPECT_EQ(ProgramStartup::styleSheetText(QByteArray()), QString());
}

} // namespace
