// The whole viewer core against arbitrary server bytes: handshake, ServerInit and the message
// loop, on its own threads as in a connection. The channel hands out the bytes in pieces and
// then fails, which ends the core.
#include "rfb/common/Channel.h"
#include "rfb/viewer/CoreEventsAdapter.h"
#include "rfb/viewer/RemoteViewerCore.h"
#include "rfb/viewer/ViewerTunnel.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

class BytesChannel : public Channel
{
public:
  BytesChannel(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
  ptrdiff_t read(void *buffer, size_t length) override
  {
    if (m_closed || m_pos >= m_size) {
      return -1;
    }
    size_t n = std::min({length, m_size - m_pos, static_cast<size_t>(1 + m_data[m_pos] % 61)});
    memcpy(buffer, m_data + m_pos, n);
    m_pos += n;
    return static_cast<ptrdiff_t>(n);
  }
  ptrdiff_t write(const void *, size_t length) override
  {
    return m_closed ? -1 : static_cast<ptrdiff_t>(length);
  }
  void close() override { m_closed = true; }

private:
  const uint8_t *m_data;
  size_t m_size;
  size_t m_pos = 0;
  std::atomic<bool> m_closed{false};
};

class BytesTunnel : public ViewerTunnel
{
public:
  BytesTunnel(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
  Channel *openChannel(const StringStorage *) override { return new BytesChannel(m_data, m_size); }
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
