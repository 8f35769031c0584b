#include "platform/TcpSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Descriptors closed at the end of the test.
class Sockets
{
public:
    ~Sockets()
    {
        for (int fd : m_fds)
            close(fd);
    }

    // A listening TCP socket on a free loopback port.
    int listener(int *port)
    {
        const int fd = keep(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address = loopback(0);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd, 8), 0);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        *port = ntohs(address.sin_port);
        return fd;
    }

    // A socket of |type| connected to the loopback |port|; for TCP the accepted end is kept.
    int connectTo(int port, int type, int listenerFd = -1)
    {
        const int fd = keep(socket(AF_INET, type, 0));
        sockaddr_in address = loopback(port);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        if (listenerFd >= 0)
            m_accepted.push_back(keep(accept(listenerFd, nullptr, nullptr)));
        return fd;
    }

    const std::vector<int> &accepted() const { return m_accepted; }

private:
    static sockaddr_in loopback(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    int keep(int fd)
    {
        EXPECT_GE(fd, 0);
        m_fds.push_back(fd);
        return fd;
    }

    std::vector<int> m_fds;
    std::vector<int> m_accepted;
};

std::vector<int> sorted(std::vector<int> fds)
{
    std::sort(fds.begin(), fds.end());
    return fds;
}

// Only the connected TCP sockets towards the port get TCP_NODELAY: not the listener, not the
// server's ends, not a connection to another port, not a UDP socket aimed at the same port.
TEST(TcpSocketsTest, NagleGoesOffOnlyForTcpConnectionsTowardsThePort)
{
    Sockets sockets;
    int port = 0, otherPort = 0;
    const int server = sockets.listener(&port);
    const int otherServer = sockets.listener(&otherPort);
    const int first = sockets.connectTo(port, SOCK_STREAM, server);
    const int second = sockets.connectTo(port, SOCK_STREAM, server);
    const int other = sockets.connectTo(otherPort, SOCK_STREAM, otherServer);
    const int datagram = sockets.connectTo(port, SOCK_DGRAM);

    EXPECT_EQ(sorted(TcpSockets::towardsPort(port)), sorted({first, second}));
    EXPECT_FALSE(TcpSockets::noDelay(first));

    EXPECT_EQ(TcpSockets::setNoDelayTowardsPort(port), 2);
    EXPECT_TRUE(TcpSockets::noDelay(first));
    EXPECT_TRUE(TcpSockets::noDelay(second));
    EXPECT_FALSE(TcpSockets::noDelay(other));
    EXPECT_FALSE(TcpSockets::noDelay(server));
    for (int fd : sockets.accepted())
        EXPECT_FALSE(TcpSockets::noDelay(fd));
    EXPECT_FALSE(TcpSockets::noDelay(datagram));

    EXPECT_EQ(TcpSockets::setNoDelayTowardsPort(0), 0);
}

} // namespace
