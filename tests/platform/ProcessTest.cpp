/*
 * Runs real child programs, several of them small shell scripts, and judges them by exit codes,
 * files and pipe output. A child lasts from start() to waitForExit() or kill(); repeating either
 * call then throws std::system_error, while start() may be used again after a wait. Problems with
 * the program path or the working folder surface as exceptions from start() in the parent, not as
 * an exit code of the child.
 */
#include "platform/Process.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// An unreadable file gives a marker text instead of an empty string, so a missing file cannot pass
// for an empty one.
std::string readFile(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll().toStdString();
}

// A failed ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
// the test as well. The mode is set by chmod because the umask does not affect it.
void writeExecutable(const std::string &path, const std::string &text, mode_t mode = 0755)
{
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path;
    f.write(text.data(), static_cast<qint64>(text.size()));
    f.close();
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// A script that writes its $0 and every argument, each ended by a NUL byte, to the file
// named by its first argument.
const char *const RecordArguments =
    "#!/bin/sh\nout=\"$1\"\nshift\nprintf '%s\\0' \"$0\" \"$@\" > \"$out\"\n";

} // namespace

TEST(Process, PathAndArgumentsReachTheProgramUnchanged)
{
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString();
    // Spliced into a shell command, these names would run "touch pwned" in the working folder.
    const std::string folder = dir + "/a folder 'with' \"quotes\"; touch pwned;";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The program's own path carries shell syntax too, since it would be split or expanded just
    // like an argument if a shell saw it.
    const std::string program = folder + "/record args; rm -rf \"$HOME\" `x` $(y).sh";
    ASSERT_NO_FATAL_FAILURE(writeExecutable(program, RecordArguments));
    const std::string out = dir + "/out";

    const std::vector<std::string> hostile = {
        "",
        "two words",
        "a;b && c || d | e",
        "'single'",
        "\"double\" \\\"escaped\\\"",
        "$(touch " + dir + "/pwned)",
        "`touch " + dir + "/pwned`",
        "*",
        "line\nbreak",
        "--",
        "  spaced  ",
        "中文 😀",
    };
    std::vector<std::string> args = {out};
    args.insert(args.end(), hostile.begin(), hostile.end());
    Process process(program, args);
    process.start();
    EXPECT_EQ(process.waitForExit(), 0);

    // The NUL after each entry keeps the empty argument and the one with a line break distinct.
    // The output path is missing here because the script shifts it away before it records.
    std::string expected = program + '\0';
    for (const std::string &a : hostile)
        expected += a + '\0';
    EXPECT_EQ(readFile(out), expected);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir + "/pwned")));
    EXPECT_FALSE(QFile::exists("pwned"));

    // No arguments: the program alone.
    Process bare(program, {});
    // The script shifts away its only argument, so "$@" expands to nothing and just $0 is
    // recorded.
    bare.setArguments({out});
    bare.start();
    EXPECT_EQ(bare.waitForExit(), 0);
    EXPECT_EQ(readFile(out), program + '\0');
}

TEST(Process, AProgramThatCannotStartIsAClearError)
{
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString();
    // Mode 0644 has no execute bit, so running the file fails with EACCES, even for root.
    ASSERT_NO_FATAL_FAILURE(writeExecutable(dir + "/not executable", RecordArguments, 0644));
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {dir + "/missing program", ENOENT},
        {dir + "/not executable", EACCES},
        {"velmar-no-such-program-in-path", ENOENT},
        {dir, EACCES},
    };
    for (const auto &c : cases) {
        Process process(c.path, {"x"});
        try {
            process.start();
            FAIL() << "started " << c.path;
        } catch (const std::system_error &e) {
            EXPECT_EQ(e.code().value(), c.error) << c.path;
            // The message must hold the path in quotes, so that a path with spaces can be read off
            // unambiguously.
            EXPECT_NE(std::string(e.what()).find("\"" + c.path + "\""), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(process.getProcessId(), -1);
        EXPECT_THROW(process.kill(), std::system_error);
    }
}

TEST(Process, ExitCodesKillAndRestart)
{
    Process process("/bin/sh", {"-c", "exit 7"});
    process.start();
    EXPECT_EQ(process.waitForExit(), 7);
    // The first wait has already collected the exit status, so there is no child left to wait for.
    EXPECT_THROW(process.waitForExit(), std::system_error);
    process.start();
    EXPECT_EQ(process.waitForExit(), 7);

    Process sleeper("sleep", {"600"});
    sleeper.start();
    // Saved now because kill() resets the object's id to -1. The waitpid() below would return 0
    // for a child still running and the id itself for a zombie; -1 means that it is no longer our
    // child.
    const pid_t pid = sleeper.getProcessId();
    ASSERT_GT(pid, 0);
    sleeper.kill();
    EXPECT_EQ(sleeper.getProcessId(), -1);
    // Reaped: no such process any more, not even a zombie of ours.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_THROW(sleeper.kill(), std::system_error);
}

TEST(Process, StandardHandlesAndInheritance)
{
    int extra[2];
    ASSERT_EQ(::pipe(extra), 0);  // not close-on-exec
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    // The shell looks up the parent's descriptor number in its own /proc entry, so the answer
    // tells whether that descriptor survived into the child.
    const std::string probe = "if [ -e /proc/self/fd/" + std::to_string(extra[1]) +
                              " ]; then echo open; else echo closed; fi";
    for (bool inherit : {false, true}) {
        Process process("/bin/sh", {"-c", probe});
        process.setStandardIoHandles(-1, output[1], -1);
        process.setHandlesIsInherited(inherit);
        process.start();
        EXPECT_EQ(process.waitForExit(), 0);
        char buffer[16] = {};
        // Reading one byte less than the zeroed buffer holds keeps the text terminated for the
        // comparison.
        ASSERT_GT(::read(output[0], buffer, sizeof(buffer) - 1), 0);
        EXPECT_STREQ(buffer, inherit ? "open\n" : "closed\n");
    }
    for (int fd : {extra[0], extra[1], output[0], output[1]})
        ::close(fd);
}

TEST(Process, StartsInTheGivenWorkingDirectory)
{
    QTemporaryDir tmp;
    const std::string folder = tmp.path().toStdString() + "/a folder; with $(shell) text";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The relative name "where" puts the file in the child's working folder, so both its place and
    // its content show where the child ran.
    Process process("/bin/sh", {"-c", "pwd > where"});
    process.setWorkingDirectory(folder);
    process.start();
    EXPECT_EQ(process.waitForExit(), 0);
    EXPECT_EQ(readFile(folder + "/where"), folder + "\n");

    // A folder that is not there is a start failure, not a child in the wrong place.
    process.setWorkingDirectory(folder + "/missing");
    EXPECT_THROW(process.start(), std::system_error);
}
