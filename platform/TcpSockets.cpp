/*
 * Finds this process's TCP connections to a given port by walking /proc/self/fd, and sets or reads
 * TCP_NODELAY. A descriptor is first tested for being a stream socket, then for its peer's port.
 * The matches are returned as plain numbers, still owned by whoever opened them.
 */
#include "TcpSockets.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>

namespace {

// Gives -1 for a socket without a peer, such as a listening one, and for other address families:
// Unix sockets can pass the stream test too.
int peerPortOf(int fd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return -1;
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port);
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port);
    return -1;
}

bool isStreamSocket(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
        return false;
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

} // namespace

std::vector<int> TcpSockets::towardsPort(int peerPort)
{
    std::vector<int> found;
    DIR *folder = opendir("/proc/self/fd");
    if (!folder)
        return found;
    const int own = dirfd(folder);
    while (const dirent *entry = readdir(folder)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor of this listing, which
        // closedir closes below.
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        if (isStreamSocket(int(fd)) && peerPortOf(int(fd)) == peerPort)
            found.push_back(int(fd));
    }
    closedir(folder);
    return found;
}

int TcpSockets::setNoDelayTowardsPort(int peerPort)
{
    int set = 0;
    const int on = 1;
    for (int fd : towardsPort(peerPort)) {
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0)
            ++set;
    }
    return set;
}

bool TcpSockets::noDelay(int fd)
{
    int value = 0;
    socklen_t length = sizeof value;
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0 && value != 0;
}
