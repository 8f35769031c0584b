#ifndef TESTS_SRC_CONTROLLER_FREEZABLERELAY_H
#define TESTS_SRC_CONTROLLER_FREEZABLERELAY_H

#include <atomic>
#include <string>
#include <thread>

// A loopback TCP relay between a client and a server that can freeze the traffic: while
// frozen it reads nothing from either side, so every byte waits, the connection stays open
// and nothing is lost; thawing lets it all through; cutting closes the connection on both
// sides. It serves one connection at a time.
class FreezableRelay
{
public:
    // Listens on |host| (an IPv4 address) at a free port and forwards to host:targetPort.
    FreezableRelay(const std::string &host, int targetPort);
    ~FreezableRelay();

    int port() const { return m_port; }
    void freeze() { m_frozen = true; }
    void thaw() { m_frozen = false; }
    void cut() { m_cut = true; }

private:
    void run();
    void serve(int client);

    std::string m_host;
    int m_targetPort;
    int m_listener = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_frozen{false};
    std::atomic<bool> m_cut{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

#endif
