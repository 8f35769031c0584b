/*
 * One thread accepts a client, connects to the target for it and copies bytes both ways until a
 * side closes or a flag ends the loop. Callers steer it through atomic flags, read between
 * transfers.
 */
#include "FreezableRelay.h"
#include "LoopbackListener.h"

namespace {

// How often a frozen or idle relay looks at its flags again.
const int PollMs = 10;

bool writeAll(int fd, const char *data, ssize_t len)
{
    while (len > 0) {
        const ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        len -= n;
    }
    return true;
}

} // namespace

FreezableRelay::FreezableRelay(const std::string &host, int targetPort)
    : m_host(host), m_targetPort(targetPort)
{
    // Listening before the thread starts fixes m_port, so port() needs no lock.
    m_listener = LoopbackListener::listenAtFreePort(host, &m_port);
    m_thread = std::thread([this] { run(); });
}

FreezableRelay::~FreezableRelay()
{
    m_stop = true;
    // The thread polls m_listener until it ends, so the join precedes the close.
    m_thread.join();
    close(m_listener);
}

void FreezableRelay::run()
{
    int client;
    while ((client = LoopbackListener::acceptUnless(m_listener, m_stop, PollMs)) >= 0) {
        serve(client);
        close(client);
    }
}

void FreezableRelay::serve(int client)
{
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = LoopbackListener::address(m_host, m_targetPort);
    if (connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(server);
        return;
    }
    char buf[16384];
    // Tested before m_frozen, so a cut also ends a frozen connection; the exchange uses it up,
    // sparing the next client.
    while (!m_stop && !m_cut.exchange(false)) {
        if (m_frozen) {
            poll(nullptr, 0, PollMs);
            continue;
        }
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, 2, PollMs) <= 0)
            continue;
        // POLLHUP is not tested here: bytes sent before the hang-up are still read.
        if ((p[0].revents | p[1].revents) & (POLLERR | POLLNVAL))
            break;
        bool open = true;
        for (int i = 0; i < 2 && open; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
            // With i = 0, client bytes go to p[1], the server; n = 0 (end of stream) closes both
            // sides.
            open = n > 0 && writeAll(p[1 - i].fd, buf, n);
        }
        if (!open)
            break;
    }
    close(server);
}
