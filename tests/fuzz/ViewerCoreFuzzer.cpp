// The whole viewer core against arbitrary server bytes: handshake, ServerInit and the message
// loop, run on the fuzzer's thread. The channel hands out the bytes in pieces and then fails,
// which ends the core. The window's side reads the corners of every rectangle it is told of,
// so a change reported outside the frame buffer is caught.
#include "rfb/common/Channel.h"
#include "rfb/viewer/CoreEventsAdapter.h"
#include "rfb/viewer/RemoteViewerCore.h"
#include "rfb/viewer/ViewerTunnel.h"
#include "tests/fuzz/FuzzChannel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

class Window : public CoreEventsAdapter
{
public:
  void onFrameBufferRectChanged(const FrameBuffer *fb, const Rect *rect) override
  {
    if (rect->isEmpty()) {
      return;
    }
    Dimension size = fb->getDimension();
    if (rect->left < 0 || rect->top < 0 || rect->right > size.width ||
        rect->bottom > size.height) {
      abort();
    }
    size_t bpp = static_cast<size_t>(fb->getBytesPerPixel());
    uint8_t pixel[4];
    memcpy(pixel, fb->pixelPointer(rect->left, rect->top), bpp);
    memcpy(pixel, fb->pixelPointer(rect->right - 1, rect->bottom - 1), bpp);
    m_sum += pixel[0];
  }

private:
  volatile uint8_t m_sum = 0;
};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  BytesTunnel tunnel(data, size);
  Window window;
  RemoteViewerCore core(&tunnel, nullptr);
  // Frame buffers of up to 128x128 pixels (or as wide or tall, up to that area): the same
  // code as for a large desktop, without clearing megabytes for each input.
  core.setFrameBufferLimit(1 << 14);
  StringStorage peer(L"peer");
  core.runOnCallingThread(&peer, &window, false);
  core.stop();
  return 0;
}
