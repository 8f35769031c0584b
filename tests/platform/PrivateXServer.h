#ifndef TESTS_PLATFORM_PRIVATEXSERVER_H
#define TESTS_PLATFORM_PRIVATEXSERVER_H

#include "platform/Process.h"

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

// An Xvfb of the test's own. Xvfb writes the display number it picked to -displayfd once it
// accepts connections, so no display number is guessed and nothing waits blindly. Stopped
// (SIGTERM, so that it removes its lock file and socket) by stop() or the destructor.
class PrivateXServer
{
public:
    ~PrivateXServer() { stop(); }

    // An empty text on success, else what went wrong.
    std::string start(const std::string &screen = "1024x768x24",
                      const std::vector<std::string> &extra = {})
    {
        int fds[2];
        if (::pipe2(fds, 0) != 0)
            return "pipe failed";
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        std::vector<std::string> args = {"-displayfd", std::to_string(fds[1]), "-screen", "0",
                                         screen,       "-nolisten", "tcp",    "-noreset"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_server.reset(new Process("Xvfb", args));
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        m_server->setStandardIoHandles(-1, devNull, devNull);
        m_server->setHandlesIsInherited(true);
        std::string error;
        try {
            m_server->start();
        } catch (const std::exception &e) {
            error = e.what();
        }
        ::close(devNull);
        ::close(fds[1]);
        std::string text;
        while (error.empty() && text.find('\n') == std::string::npos) {
            pollfd p = {fds[0], POLLIN, 0};
            char buffer[16];
            if (::poll(&p, 1, 30000) <= 0) {
                error = "Xvfb did not report its display within 30 s";
                break;
            }
            const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
            if (n <= 0) {
                error = "Xvfb ended before reporting its display";
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        if (error.empty())
            m_name = ":" + text.substr(0, text.find('\n'));
        return error;
    }

    void stop()
    {
        if (m_server && m_server->getProcessId() > 0) {
            ::kill(m_server->getProcessId(), SIGTERM);
            m_server->waitForExit();
        }
        m_server.reset();
    }

    // ":<number>".
    const std::string &name() const { return m_name; }
    // The server's process, for tests that stall it (SIGSTOP, SIGCONT); 0 when not running.
    long pid() const { return m_server ? static_cast<long>(m_server->getProcessId()) : 0; }

private:
    std::unique_ptr<Process> m_server;
    std::string m_name;
};

#endif
