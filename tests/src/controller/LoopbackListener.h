#ifndef TESTS_SRC_CONTROLLER_LOOPBACKLISTENER_H
#define TESTS_SRC_CONTROLLER_LOOPBACKLISTENER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

// The listening side of the tests' small TCP servers.
namespace LoopbackListener {

inline sockaddr_in address(const std::string &host, int port)
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
}

// Listens on |host| (an IPv4 address) at a free port, which goes to |port|.
inline int listenAtFreePort(const std::string &host, int *port)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = address(host, 0);
    bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(listener, 4);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return listener;
}

// Waits for the next connection, looking at |stop| every |pollMs|; -1 once it is set.
inline int acceptUnless(int listener, const std::atomic<bool> &stop, int pollMs)
{
    while (!stop) {
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, pollMs) <= 0)
            continue;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

} // namespace LoopbackListener

#endif
