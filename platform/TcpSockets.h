#ifndef PLATFORM_TCPSOCKETS_H
#define PLATFORM_TCPSOCKETS_H

#include <vector>

// The TCP connections that this process holds, found among its open descriptors.
class TcpSockets
{
public:
    // The descriptors of the connected TCP sockets whose peer port is |peerPort|.
    static std::vector<int> towardsPort(int peerPort);

    // Turns Nagle's algorithm off (TCP_NODELAY) on each of towardsPort(peerPort), whichever
    // part of the process opened it; returns on how many it did. For connections made by
    // libraries that offer no way to set the option: one that sends a request in two writes
    // (a head, then a body) otherwise holds the second back until the peer acknowledges the
    // first, and a peer that delays its acknowledgements makes each such request 40 ms slower.
    static int setNoDelayTowardsPort(int peerPort);

    // Whether TCP_NODELAY is on for |fd|.
    static bool noDelay(int fd);
};

#endif
