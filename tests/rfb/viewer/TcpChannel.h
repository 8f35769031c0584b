#ifndef TESTS_RFB_VIEWER_TCPCHANNEL_H
#define TESTS_RFB_VIEWER_TCPCHANNEL_H

#include "rfb/common/Channel.h"

#include <atomic>
#include <cstdint>

// A Channel over a connected TCP socket, for tests. read() ends with -1 when the peer has
// closed the connection (a read of 0 bytes), so nothing loops on it.
class TcpChannel : public Channel
{
public:
  explicit TcpChannel(int fd);
  ~TcpChannel() override;

  // Connects to 127.0.0.1:port; null on failure.
  static TcpChannel *connectLocal(uint16_t port);

  ptrdiff_t read(void *buffer, size_t length) override;
  ptrdiff_t write(const void *buffer, size_t length) override;
  void close() override;

private:
  int m_fd;
  std::atomic<bool> m_closed;
};

// A listening socket on 127.0.0.1 with a free port.
class TcpListener
{
public:
  TcpListener();
  ~TcpListener();
  uint16_t port() const { return m_port; }
  // Waits up to the time-out for one connection; -1 on time-out.
  int accept(int timeoutMs);

private:
  int m_fd;
  uint16_t m_port;
};

#endif
