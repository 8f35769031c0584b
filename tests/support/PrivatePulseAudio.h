#ifndef TESTS_SUPPORT_PRIVATEPULSEAUDIO_H
#define TESTS_SUPPORT_PRIVATEPULSEAUDIO_H

// A PulseAudio daemon of the test's own: a fresh folder with a configuration
// that loads null sinks (one per name given) and the native protocol on a
// socket in that folder, started as `pulseaudio -n --daemonize=no
// --exit-idle-time=-1 -F <config>`; PULSE_SERVER points this process at it
// for the fixture's life. Each null sink also has its monitor source
// "<name>.monitor". ready() is false when the daemon did not answer within
// 10 s.

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace testing_support {

class PrivatePulseAudio
{
public:
    explicit PrivatePulseAudio(const std::vector<std::string> &sinks)
    {
        char pattern[] = "/tmp/velmar-pulse-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        m_dir = pattern;
        m_socket = m_dir + "/native";
        const std::string config = m_dir + "/default.pa";
        {
            std::ofstream out(config);
            for (const std::string &sink : sinks)
                out << "load-module module-null-sink sink_name=" << sink << " rate=48000\n";
            out << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << m_socket
                << "\n";
        }
        const char *old = getenv("PULSE_SERVER");
        if (old)
            m_oldServer = old;
        m_hadServer = old != nullptr;
        setenv("PULSE_SERVER", ("unix:" + m_socket).c_str(), 1);
        // The daemon keeps its state and cookie in the fixture's folder.
        std::vector<std::string> env = {"HOME=" + m_dir, "XDG_RUNTIME_DIR=" + m_dir,
                                        "XDG_CONFIG_HOME=" + m_dir, "PATH=/usr/bin:/bin"};
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::string exe = "pulseaudio";
        std::vector<std::string> args = {exe,
                                         "-n",
                                         "--daemonize=no",
                                         "--exit-idle-time=-1",
                                         "--use-pid-file=no",
                                         "--disallow-exit",
                                         "--log-target=file:" + m_dir + "/log",
                                         "-F",
                                         config};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
            m_pid = 0;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (canConnect()) {
                m_ready = true;
                break;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    ~PrivatePulseAudio()
    {
        stop();
        if (m_hadServer)
            setenv("PULSE_SERVER", m_oldServer.c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
        if (!m_dir.empty()) {
            std::string command = "rm -rf '" + m_dir + "'";
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "could not remove %s\n", m_dir.c_str());
        }
    }

    // Ends the daemon (the destructor does too); for a test that has to end its process at once.
    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = 0;
        }
    }

    bool ready() const { return m_ready; }
    std::string log() const
    {
        std::ifstream in(m_dir + "/log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    bool canConnect() const
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", m_socket.c_str());
        const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
        close(fd);
        return ok;
    }

    std::string m_dir;
    std::string m_socket;
    std::string m_oldServer;
    bool m_hadServer = false;
    pid_t m_pid = 0;
    bool m_ready = false;
};

} // namespace testing_support

#endif
