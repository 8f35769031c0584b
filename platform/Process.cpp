/*
 * Starts a child program with posix_spawnp() and keeps its pid in |m_pid| until it is reaped.
 * After start(), either kill() or waitForExit() collects the child and sets |m_pid| back to -1,
 * because the kernel may give a reaped pid to an unrelated process. After a successful kill()
 * there is thus no exit code left to wait for.
 */
#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char **environ;

namespace {

// Frees the spawn attributes and file actions on every way out of start().
struct SpawnSetup
{
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

} // namespace

Process::Process(const std::string &path, const std::vector<std::string> &arguments)
    : m_path(path), m_arguments(arguments)
{
}

Process::~Process()
{
    reapIfEnded();
}

void Process::setStandardIoHandles(int input, int output, int error)
{
    m_stdIn = input;
    m_stdOut = output;
    m_stdErr = error;
}

void Process::reapIfEnded()
{
    // waitpid() with WNOHANG returns 0 while the child runs; the pid or an error means that
    // nothing is left to reap.
    if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) != 0)
        m_pid = -1;
}

void Process::start()
{
    reapIfEnded();
    // A child still running is let go here; kill() and waitForExit() then concern only the new
    // one.
    m_pid = -1;

    std::vector<std::string> args;
    args.reserve(m_arguments.size() + 1);
    args.push_back(m_path);
    args.insert(args.end(), m_arguments.begin(), m_arguments.end());
    std::vector<char *> argv;
    // The pointers lead into |args|, which must stay unchanged until the spawn returns.
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    SpawnSetup setup;
    // The child starts with no blocked signals and default SIGPIPE, whatever this process's
    // threads have set for themselves.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int std[3] = {m_stdIn, m_stdOut, m_stdErr};
    // The child carries out the actions in the order added, so the descriptors are copied before
    // those from 3 up are closed.
    for (int target = 0; target < 3; ++target) {
        if (std[target] >= 0)
            ::posix_spawn_file_actions_adddup2(&setup.actions, std[target], target);
    }
    if (!m_inheritHandles)
        ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (!m_workingDirectory.empty())
        ::posix_spawn_file_actions_addchdir_np(&setup.actions, m_workingDirectory.c_str());

    pid_t pid = -1;
    // The error comes back as the result, not in errno.
    const int rc = ::posix_spawnp(&pid, m_path.c_str(), &setup.actions, &setup.attributes,
                                  argv.data(), environ);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "Cannot start \"" + m_path + "\"");
    m_pid = pid;
}

void Process::kill()
{
    if (m_pid <= 0)
        throw std::system_error(ESRCH, std::generic_category(), "No process to end");
    if (::kill(m_pid, SIGKILL) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot end \"" + m_path + "\"");
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

int Process::waitForExit()
{
    if (m_pid <= 0)
        throw std::system_error(ECHILD, std::generic_category(), "No process to wait for");
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    const int error = errno;
    m_pid = -1;
    if (r < 0)
        throw std::system_error(error, std::generic_category(),
                                "Cannot wait for \"" + m_path + "\"");
    // An exit with code 3 gives 3; an end by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
