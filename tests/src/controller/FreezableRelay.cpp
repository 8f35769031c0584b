#include "FreezableRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// How often a frozen or idle relay looks at its flags again.
const int PollMs = 10;

sockaddr_in address(const std::string &host, int port)
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
}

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
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = address(host, 0);
    bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(m_listener, 4);
    socklen_t len = sizeof a;
    getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
}

FreezableRelay::~FreezableRelay()
{
    m_stop = true;
    m_thread.join();
    close(m_listener);
}

void FreezableRelay::run()
{
    while (!m_stop) {
        pollfd p = {m_listener, POLLIN, 0};
        if (poll(&p, 1, PollMs) <= 0)
            continue;
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        serve(client);
        close(client);
    }
}

void FreezableRelay::serve(int client)
{
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = address(m_host, m_targetPort);
    if (connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(server);
        return;
    }
    char buf[16384];
    while (!m_stop) {
        if (m_frozen) {
            poll(nullptr, 0, PollMs);
            continue;
        }
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, 2, PollMs) <= 0)
            continue;
        if ((p[0].revents | p[1].revents) & (POLLERR | POLLNVAL))
            break;
        bool open = true;
        for (int i = 0; i < 2 && open; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
            open = n > 0 && writeAll(p[1 - i].fd, buf, n);
        }
        if (!open)
            break;
    }
    close(server);
}
