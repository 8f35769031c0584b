/*
 * Carries bytes over a local TCP connection for the tests, and listens for such connections. A
 * channel owns its descriptor until it is destroyed; close() merely ends the traffic, so another
 * thread may still be inside read() or write() at that time.
 */
#include "TcpChannel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TcpChannel::TcpChannel(int fd)
  : m_fd(fd), m_closed(false)
{
  int one = 1;
  // Sends small messages at once instead of holding them back to be merged with later ones.
  setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

TcpChannel::~TcpChannel()
{
  ::close(m_fd);
}

// The caller owns the returned channel.
TcpChannel *TcpChannel::connectLocal(uint16_t port)
{
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return nullptr;
  }
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return nullptr;
  }
  return new TcpChannel(fd);
}

ptrdiff_t TcpChannel::read(void *buffer, size_t length)
{
  for (;;) {
    if (m_closed) {
      return -1;
    }
    ssize_t n = ::recv(m_fd, buffer, length, 0);
    if (n > 0) {
      return n;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // 0: the peer has gone.
    return -1;
  }
}

// May send less than length; the return value says how much was taken.
ptrdiff_t TcpChannel::write(const void *buffer, size_t length)
{
  for (;;) {
    if (m_closed) {
      return -1;
    }
    ssize_t n = ::send(m_fd, buffer, length, MSG_NOSIGNAL);
    if (n > 0) {
      return n;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return -1;
  }
}

void TcpChannel::close()
{
  // Set before the shutdown, so that a reader woken by it finds the flag when it tries again.
  m_closed = true;
  ::shutdown(m_fd, SHUT_RDWR);
}

TcpListener::TcpListener()
  : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), m_port(0)
{
  int one = 1;
  setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, which asks the system for a free one; getsockname() then tells
  // which it chose.
  bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
  listen(m_fd, 4);
  socklen_t len = sizeof(addr);
  getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
  m_port = ntohs(addr.sin_port);
}

TcpListener::~TcpListener()
{
  ::close(m_fd);
}

int TcpListener::accept(int timeoutMs)
{
  // A time-out of 0 only checks and returns at once. The accepted descriptor belongs to the
  // caller.
  pollfd p = {m_fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) {
    return -1;
  }
  return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
}
