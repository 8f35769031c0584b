// The whole viewer core against arbitrary server bytes: handshake, ServerInit and the message
// loop, on its own threads as in a connection. The channel hands out the bytes in pieces and
// then fails, which ends the core.
#include "rfb/common/Channel.h"
#include "rfb/viewer/CoreEventsAdapter.h"
#include "rfb/viewer/RemoteViewerCore.h"
#include "rfb/viewer/ViewerTunnel.h"
#include "tests/fuzz/FuzzChannel.h"

#include <cstddef>
#include <cstdint>

namespace {

class BytesTunnel : public ViewerTunnel
{
public:
  BytesTunnel(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
  Channel *openChannel(const StringStorage *) override
  {
    return new FuzzChannel(m_data, m_size, 0, true);
  }
  void closeChannel(const StringStorage *) override {}

private:
  const uint8_t *m_data;
  size_t m_size;
};

class EndAdapter : public CoreEventsAdapter
{
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  BytesTunnel tunnel(data, size);
  EndAdapter adapter;
  RemoteViewerCore core(&tunnel, nullptr);
  StringStorage peer(L"peer");
  core.start(&peer, &adapter, false);
  // The core ends by itself when the bytes run out; stop() waits for both threads.
  while (core.isActive()) {
    core.wait();
  }
  core.stop();
  return 0;
}
