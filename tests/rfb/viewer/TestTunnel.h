#ifndef TESTS_RFB_VIEWER_TESTTUNNEL_H
#define TESTS_RFB_VIEWER_TESTTUNNEL_H

#include "TcpChannel.h"
#include "rfb/viewer/ViewerTunnel.h"

#include <atomic>

// Hands the viewer core a TCP connection to a local port (the test's seam in place of the
// desktop tunnel).
class TestTunnel : public ViewerTunnel
{
public:
  explicit TestTunnel(uint16_t port) : m_port(port) {}
  Channel *openChannel(const StringStorage *) override
  {
    opened++;
    return m_port == 0 ? nullptr : TcpChannel::connectLocal(m_port);
  }
  void closeChannel(const StringStorage *) override { closed++; }

  std::atomic<int> opened{0};
  std::atomic<int> closed{0};

private:
  uint16_t m_port;
};

#endif
