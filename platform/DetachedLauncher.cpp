/*
 * Starts a program in a detached grandchild process and tells the caller whether its exec worked.
 * start prepares the account, environment and argument arrays before forking, so that the children
 * need not allocate memory. The first child opens a new session and forks again, and the second
 * goes through becomeProgram. A failure in either child comes back as a StartFailure through a
 * close-on-exec pipe; a successful exec closes the pipe, and the parent takes the bare end of file
 * as success.
 */
#include "platform/DetachedLauncher.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

const char *const DetachedLauncher::DefaultPath = "/usr/local/bin:/usr/bin:/bin";

namespace {

// What the last child reports through the status pipe when it cannot start the program.
struct StartFailure
{
    int step;
    int error;
};

// The values cross the pipe as ints for stepText. StepExec has no case there and takes the
// default, so a new step without its own case would read as "exec".
enum Step { StepFork, StepSession, StepInput, StepGroups, StepGroup, StepUser, StepRoot,
            StepFolder, StepExec };

const char *stepText(int step)
{
    switch (step) {
    case StepFork: return "fork";
    case StepSession: return "setsid";
    case StepInput: return "open /dev/null";
    case StepGroups: return "setgroups";
    case StepGroup: return "setgid";
    case StepUser: return "setuid";
    case StepRoot: return "dropping root";
    case StepFolder: return "chdir";
    default: return "exec";
    }
}

// The account the program runs as when root starts it for a user.
struct Account
{
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
    std::string shell;
    std::vector<gid_t> groups;
};

bool lookUpAccount(uid_t uid, Account *account)
{
    // sysconf gives only a hint and may return -1. In that case 16384 bytes are tried, and ERANGE
    // doubles the buffer until the entry fits.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // An unknown user id is not an error to getpwuid_r: it returns 0 and leaves found null.
    if (rc != 0 || !found)
        return false;
    account->uid = entry.pw_uid;
    account->gid = entry.pw_gid;
    // The texts of entry lie in buffer, which ends with this function, so they are copied into
    // strings.
    account->name = entry.pw_name;
    account->home = entry.pw_dir ? entry.pw_dir : "/";
    account->shell = entry.pw_shell && *entry.pw_shell ? entry.pw_shell : "/bin/sh";

    // The groups that initgroups() would set, found here: the child may only make system calls.
    int count = 32;
    for (;;) {
        // When the array is too small, getgrouplist fails and puts the needed count in n: a user
        // in 40 groups fails with 32 and succeeds in the next round with 40.
        account->groups.resize(size_t(count));
        int n = count;
        if (::getgrouplist(account->name.c_str(), account->gid, account->groups.data(), &n) >= 0) {
            account->groups.resize(size_t(n));
            return true;
        }
        // Without a larger count another round would fail the same way, so the loop gives up.
        if (n <= count)
            return false;
        count = n;
    }
}

std::vector<std::string> accountEnvironment(const Account &account)
{
    std::vector<std::string> env = {
        "HOME=" + account.home,
        "USER=" + account.name,
        "LOGNAME=" + account.name,
        "SHELL=" + account.shell,
        std::string("PATH=") + DetachedLauncher::DefaultPath,
        "XDG_RUNTIME_DIR=/run/user/" + std::to_string(account.uid),
    };
    // These tell an X program which display to use and how to gain access to it; an unset one is
    // left out, not passed as empty.
    for (const char *name : {"DISPLAY", "XAUTHORITY"}) {
        if (const char *value = ::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    }
    return env;
}

// The result points into |texts|, which must stay alive and unchanged until the exec. The null at
// the end marks the end of the list for execve.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> result;
    for (std::string &t : texts)
        result.push_back(&t[0]);
    result.push_back(nullptr);
    return result;
}

// _exit skips the exit handlers and the unwritten stdio buffers that the child copied from the
// starter.
[[noreturn]] void reportAndExit(int fd, int step, int error)
{
    const StartFailure failure{step, error};
    // Two ints are far below PIPE_BUF, so the record enters the pipe in one piece. If the write
    // fails, there is no other way to report.
    ssize_t ignored = ::write(fd, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

// Runs in the last child, between fork and exec: system calls only.
[[noreturn]] void becomeProgram(int statusFd, const char *program, char *const argv[],
                                char *const envp[], const Account *account, const char *folder)
{
    // The signal mask survives an exec, so signals blocked in the starter would stay blocked in
    // the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults;
    std::memset(&defaults, 0, sizeof defaults);
    defaults.sa_handler = SIG_DFL;
    // Ignored signals also stay ignored across an exec. The calls for SIGKILL and SIGSTOP fail,
    // which changes nothing, as those two always have their default action.
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &defaults, nullptr);

    const int input = ::open("/dev/null", O_RDONLY);
    if (input < 0)
        reportAndExit(statusFd, StepInput, errno);
    // open may return descriptor 0 itself when that was free; closing it then would leave the
    // program without standard input.
    if (input != STDIN_FILENO) {
        ::dup2(input, STDIN_FILENO);
        ::close(input);
    }

    // The order matters: setgroups and setgid need root's rights, which setuid gives up. Called as
    // root, setuid sets the real, effective and saved ids together.
    if (account) {
        if (::setgroups(account->groups.size(), account->groups.data()) != 0)
            reportAndExit(statusFd, StepGroups, errno);
        if (::setgid(account->gid) != 0)
            reportAndExit(statusFd, StepGroup, errno);
        if (::setuid(account->uid) != 0)
            reportAndExit(statusFd, StepUser, errno);
        // Regaining root has to fail here. If it succeeds, or an id is not the expected one, no
        // program is started; EPERM is given because errno need not hold a fitting error.
        if (::setuid(0) == 0 || ::getuid() != account->uid || ::geteuid() != account->uid
            || ::getgid() != account->gid || ::getegid() != account->gid)
            reportAndExit(statusFd, StepRoot, EPERM);
    }
    // Comes after the change of ids, since root could enter folders that are closed to the user.
    if (folder && ::chdir(folder) != 0)
        reportAndExit(statusFd, StepFolder, errno);

    // Everything but the standard descriptors and the status pipe (closed by the exec).
    if (statusFd > 3)
        ::close_range(3, unsigned(statusFd) - 1, 0);
    ::close_range(unsigned(statusFd) + 1, ~0U, 0);

    ::execve(program, argv, envp);
    // Reached only when execve fails; the status pipe is still open then, because close-on-exec
    // takes effect only on success.
    reportAndExit(statusFd, StepExec, errno);
}

} // namespace

long DetachedLauncher::invokingUserId()
{
    for (const char *name : {"SUDO_UID", "PKEXEC_UID"}) {
        const char *value = ::getenv(name);
        // An empty variable counts as unset, but a malformed SUDO_UID ends the search with -1 and
        // PKEXEC_UID is not tried.
        if (!value || !*value)
            continue;
        char *end = nullptr;
        errno = 0;
        const unsigned long id = std::strtoul(value, &end, 10);
        // strtoul itself would accept leading spaces and signs, so " 1000" and "-1" are refused by
        // their first character and "1000x" by what follows the number. The highest uid_t value is
        // excluded because system calls use it for "no id".
        if (errno != 0 || *end != '\0' || value[0] < '0' || value[0] > '9'
            || id >= static_cast<unsigned long>(static_cast<uid_t>(-1)))
            return -1;
        return long(id);
    }
    return -1;
}

DetachedLauncher::Result DetachedLauncher::start(const std::string &program,
                                                 const std::vector<std::string> &arguments,
                                                 const std::string &workingFolder,
                                                 std::string *error)
{
    auto fail = [error](Result result, const std::string &text) {
        if (error)
            *error = text;
        return result;
    };

    Account account;
    std::vector<std::string> env;
    // Either id is enough: a set-user-ID root program has effective id 0 while its real id is the
    // user's.
    const bool dropRoot = ::geteuid() == 0 || ::getuid() == 0;
    if (dropRoot) {
        const long uid = invokingUserId();
        // Covers both -1, no usable id, and 0, root asking on its own behalf.
        if (uid <= 0)
            return fail(NoInvokingUser, "running as root, and no user other than root asked for it");
        if (!lookUpAccount(uid_t(uid), &account))
            return fail(NoInvokingUser, "no account for user id " + std::to_string(uid));
        env = accountEnvironment(account);
    }

    std::vector<std::string> args;
    args.push_back(program);
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv = pointers(args);
    std::vector<char *> envp = dropRoot ? pointers(env) : std::vector<char *>();

    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0)
        return fail(Failed, std::string("pipe: ") + std::strerror(errno));

    const pid_t first = ::fork();
    if (first < 0) {
        // Saved first, because the close calls may overwrite errno.
        const int err = errno;
        ::close(status[0]);
        ::close(status[1]);
        return fail(Failed, std::string("fork: ") + std::strerror(err));
    }
    if (first == 0) {
        ::close(status[0]);
        // setsid fails for a process group leader, which a freshly forked child is not.
        if (::setsid() < 0)
            reportAndExit(status[1], StepSession, errno);
        const pid_t second = ::fork();
        if (second < 0)
            reportAndExit(status[1], StepFork, errno);
        // With its parent gone, the second child is adopted by init or a subreaper, which collects
        // it later. Not being the session leader, it also cannot acquire a controlling terminal by
        // opening one.
        if (second > 0)
            ::_exit(0);
        becomeProgram(status[1], program.c_str(), argv.data(), dropRoot ? envp.data() : environ,
                      dropRoot ? &account : nullptr,
                      workingFolder.empty() ? nullptr : workingFolder.c_str());
    }

    ::close(status[1]);
    // Collects the short-lived first child, so the wait does not last as long as the program; a
    // signal may interrupt it.
    while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
    // End of file without a report: the exec succeeded (or the pipe's last holder is gone).
    StartFailure failure{};
    size_t got = 0;
    // The parent's own write end had to be closed before this, or end of file would never come.
    // With 4-byte ints, got ends at 0 for success, at 8 for a full report and in between for one
    // cut short.
    while (got < sizeof failure) {
        const ssize_t n = ::read(status[0], reinterpret_cast<char *>(&failure) + got,
                                 sizeof failure - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(status[0]);
    if (got == sizeof failure)
        return fail(Failed, "cannot start \"" + program + "\": " + stepText(failure.step) + ": "
                                + std::strerror(failure.error));
    if (got != 0)
        return fail(Failed, "cannot start \"" + program + "\"");
    return Started;
}
