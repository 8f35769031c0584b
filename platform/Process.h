#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>

// Starts a program with an argument list. The path and each argument reach the program
// exactly as given (argv), never through a shell or a command line, so blanks, quotes and
// shell characters in them mean nothing.
class Process
{
public:
    Process(const std::string &path, const std::vector<std::string> &arguments = {});
    // Reaps the last child when it has ended; a child still running is left running.
    virtual ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    void setArguments(const std::vector<std::string> &arguments) { m_arguments = arguments; }
    // Descriptors that become the child's standard input, output and error; -1 keeps the
    // parent's.
    void setStandardIoHandles(int input, int output, int error);
    // When set, the child inherits every descriptor of the parent that is not close-on-exec;
    // otherwise only its standard ones (the default).
    void setHandlesIsInherited(bool inherit) { m_inheritHandles = inherit; }
    // The folder the child starts in; empty (the default) keeps the parent's.
    void setWorkingDirectory(const std::string &folder) { m_workingDirectory = folder; }

    // Starts the program (searched in PATH when the path holds no '/'). An earlier child that
    // has ended is reaped first. Throws std::system_error naming the path when the program
    // cannot be started (missing, not executable, ...).
    virtual void start();
    // Ends the last child at once (SIGKILL) and reaps it. Throws std::system_error when there
    // is no such child.
    virtual void kill();
    // Waits for the last child to end: its exit code, or 128 + the signal that ended it.
    // Throws std::system_error when there is no child to wait for.
    int waitForExit();

    pid_t getProcessId() const { return m_pid; }

private:
    void reapIfEnded();

    std::string m_path;
    std::vector<std::string> m_arguments;
    int m_stdIn = -1;
    int m_stdOut = -1;
    int m_stdErr = -1;
    bool m_inheritHandles = false;
    std::string m_workingDirectory;
    pid_t m_pid = -1;
};

#endif
