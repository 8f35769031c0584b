/*
 * Starts a stub client through the launcher and learns from the record it writes which user,
 * groups, folder, arguments, environment, parent and session it got. Every test begins with a
 * LaunchFixture; where a start should succeed the test waits for the record, and where it should
 * fail it checks that the stub did not run. Two tests are skipped without root rights. The others
 * run either way and name nobody as the invoking user when they run as root.
 */
#include "platform/DetachedLauncher.h"
#include "support/StubClient.h"
#include "support/TempEnv.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <future>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Kept as text because it serves both as a variable's value and for comparison with the record.
// The root test expects an account with this number whose group has the same number.
const char kNobody[] = "65534";

// A stub client in a folder that the nobody account can enter, recording into a folder that
// it can write.
struct LaunchFixture
{
    TempEnv env;
    StubClient client;
    QString folder;

    LaunchFixture()
    {
        ::chmod(QFile::encodeName(env.path()).constData(), 0755);
        // The space in the name shows whether the path reaches chdir in one piece.
        folder = env.path() + "/work folder";
        QDir().mkpath(folder);
        QDir().mkpath(env.path() + "/records");
        ::chmod(QFile::encodeName(env.path() + "/records").constData(), 0777);
        // A shell that expanded this path would run the touch command and then look for a program
        // of another name.
        client = StubClient::write(env.path() + "/client $(touch pwned)",
                                   env.path() + "/records/record");
        // Values inherited from a suite run under sudo or pkexec would otherwise choose the user
        // in place of the test.
        env.unset("SUDO_UID");
        env.unset("PKEXEC_UID");
    }

    // As root, starting needs an invoking user: nobody's.
    void actForNobodyWhenRoot()
    {
        if (::geteuid() == 0)
            env.set("SUDO_UID", kNobody);
    }

    // The arguments cover what a command line put together as text would damage: a space, a
    // command substitution and an empty string.
    DetachedLauncher::Result start(std::string *error = nullptr)
    {
        return DetachedLauncher::start(QFile::encodeName(client.program).toStdString(),
                                       {"two words", "$(touch pwned)", ""},
                                       QFile::encodeName(folder).toStdString(), error);
    }
};

} // namespace

TEST(DetachedLauncher, RootStartsTheProgramAsTheInvokingUserWithTheirEnvironmentOnly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "dropping root rights needs root";
    // Either variable alone must be enough; the fixture has removed both, so each round sets just
    // one.
    for (const char *variable : {"SUDO_UID", "PKEXEC_UID"}) {
        SCOPED_TRACE(variable);
        LaunchFixture f;
        f.env.set(variable, kNobody);
        f.env.set("DISPLAY", ":42");
        f.env.set("XAUTHORITY", "/tmp/auth file");
        f.env.set("LD_LIBRARY_PATH", "/root/lib"); // one of root's that must stay behind
        // Root's own supplementary groups must stay behind too.
        const gid_t rootGroups[] = {0, 4};
        ASSERT_EQ(::setgroups(2, rootGroups), 0);
        std::string error;
        const DetachedLauncher::Result result = f.start(&error);
        ::setgroups(0, nullptr);
        // Checked only after the groups are cleared again, because a failing ASSERT leaves the
        // test at once and would carry them into later tests.
        ASSERT_EQ(result, DetachedLauncher::Started) << error;

        const auto record = f.client.waitForRecord();
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(record.at("uid"), kNobody);
        EXPECT_EQ(record.at("gid"), kNobody);
        EXPECT_EQ(record.at("groups"), kNobody);
        EXPECT_EQ(record.at("cwd"), QFileInfo(f.folder).canonicalFilePath());
        // The third argument is empty, so nothing follows the last bar.
        EXPECT_EQ(record.at("args"), "|two words|$(touch pwned)|");
        const std::map<QString, QString> expected = {
            {"HOME", "/nonexistent"},
            {"USER", "nobody"},
            {"LOGNAME", "nobody"},
            {"SHELL", "/usr/sbin/nologin"},
            {"PATH", DetachedLauncher::DefaultPath},
            {"XDG_RUNTIME_DIR", "/run/user/65534"},
            {"DISPLAY", ":42"},
            {"XAUTHORITY", "/tmp/auth file"},
        };
        // The whole map is compared, so one variable too many, such as LD_LIBRARY_PATH or
        // SUDO_UID, fails as surely as a missing one.
        EXPECT_EQ(StubClient::environment(record), expected);
        EXPECT_FALSE(QFileInfo::exists(f.env.path() + "/pwned"));
    }
}

TEST(DetachedLauncher, RootWithoutAnInvokingUserStartsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root refuses to start";
    // A null sudoUid leaves the variable unset. "65534x" begins with a valid id, so the whole text
    // has to be a number. 4294967295 is 2^32 - 1, which as a 32-bit uid_t equals -1, the value
    // that calls such as setreuid() take as "leave unchanged".
    const struct {
        const char *sudoUid;
        const char *why;
    } cases[] = {
        {nullptr, "no invoking user"},
        {"0", "root invoked it"},
        {"", "empty"},
        {"65534x", "not a number"},
        {"-1", "negative"},
        {"4294967295", "the invalid id"},
        {"3999999", "no such account"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        LaunchFixture f;
        if (c.sudoUid)
            f.env.set("SUDO_UID", c.sudoUid);
        std::string error;
        EXPECT_EQ(f.start(&error), DetachedLauncher::NoInvokingUser);
        EXPECT_FALSE(error.empty());
        // Refused before anything was forked: no record can come later.
        EXPECT_FALSE(f.client.ran());
        // With WNOHANG, 0 would mean a child still running and a positive number one that has
        // ended; -1 means there is none.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    }
}

TEST(DetachedLauncher, ProgramRunsInASessionOfItsOwnAndLeavesNoChildBehind)
{
    LaunchFixture f;
    f.actForNobodyWhenRoot();
    std::string error;
    ASSERT_EQ(f.start(&error), DetachedLauncher::Started) << error;
    // Nothing of ours is left to reap: the program is not our child.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // waitpid() returns -1 for other errors too; ECHILD is the one that says there are no
    // children.
    EXPECT_EQ(errno, ECHILD);

    const auto record = f.client.waitForRecord();
    ASSERT_FALSE(record.empty());
    EXPECT_NE(record.at("ppid").toLong(), long(::getpid()));
    EXPECT_NE(record.at("session").toLong(), long(::getsid(0)));
    // Not the session's leader either, so it can never take a controlling terminal.
    EXPECT_NE(record.at("session"), record.at("pid"));
}

TEST(DetachedLauncher, StartReturnsWhileTheProgramStillRuns)
{
    LaunchFixture f;
    f.actForNobodyWhenRoot();
    // The program waits for a line through a named pipe that is written only after start().
    const QString pipe = f.env.path() + "/records/go";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0666), 0);
    ::chmod(QFile::encodeName(pipe).constData(), 0666);
    const QString waiter = f.env.path() + "/waiter";
    {
        // The block closes the file before the launch: that flushes the script to disk, and Linux
        // refuses to execute a file that is still open for writing (ETXTBSY).
        QFile script(waiter);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The redirection blocks until somebody opens the pipe for writing. After the line is
        // read, exec turns the same process into the stub client.
        script.write("#!/bin/sh\nread -r line < \"$1\"\nexec \"$2\"\n");
    }
    ::chmod(QFile::encodeName(waiter).constData(), 0755);

    // Runs on another thread, so that a start() that waits for the program shows up as a timeout
    // and does not hang the test.
    auto started = std::async(std::launch::async, [&] {
        return DetachedLauncher::start(QFile::encodeName(waiter).toStdString(),
                                       {QFile::encodeName(pipe).toStdString(),
                                        QFile::encodeName(f.client.program).toStdString()},
                                       {});
    });
    const bool returned = started.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // EXPECT rather than ASSERT: the pipe must be written even after a failure, since the future's
    // destructor waits for start() to return.
    EXPECT_TRUE(returned) << "start() waited for the program to end";
    EXPECT_FALSE(f.client.ran());
    {
        QFile go(pipe); // opening blocks until the program reads
        ASSERT_TRUE(go.open(QIODevice::WriteOnly));
        go.write("go\n");
    }
    EXPECT_EQ(started.get(), DetachedLauncher::Started);
    EXPECT_FALSE(f.client.waitForRecord().empty());
}

TEST(DetachedLauncher, FailureToStartNamesTheStep)
{
    LaunchFixture f;
    f.actForNobodyWhenRoot();
    struct Case {
        const char *why;
        std::function<void(LaunchFixture &)> arrange;
        // Text that the error message must contain: the name of the call that failed.
        const char *step;
    };
    const std::vector<Case> cases = {
        {"no program", [](LaunchFixture &g) { QFile::remove(g.client.program); }, "exec"},
        {"not executable",
         [](LaunchFixture &g) { ::chmod(QFile::encodeName(g.client.program).constData(), 0644); },
         "exec"},
        {"no working folder", [](LaunchFixture &g) { QDir(g.folder).removeRecursively(); }, "chdir"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Each case damages a fixture of its own. The constructor clears SUDO_UID, so the invoking
        // user has to be named again.
        LaunchFixture g;
        g.actForNobodyWhenRoot();
        c.arrange(g);
        std::string error;
        EXPECT_EQ(g.start(&error), DetachedLauncher::Failed);
        EXPECT_NE(error.find(c.step), std::string::npos) << error;
        EXPECT_FALSE(g.client.ran());
    }
    // Only root can check this: for an ordinary user the folder would be their own, and mode 0700
    // would let them in.
    if (::geteuid() == 0) {
        // The working folder is entered with the user's rights: root's private folder is shut.
        ::chmod(QFile::encodeName(f.folder).constData(), 0700);
        std::string error;
        EXPECT_EQ(f.start(&error), DetachedLauncher::Failed);
        EXPECT_NE(error.find("chdir"), std::string::npos) << error;
    }
}
