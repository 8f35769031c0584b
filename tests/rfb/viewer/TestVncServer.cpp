/*
 * Runs a LibVNCServer screen over a picture held in memory, for viewers to connect to. One thread
 * accepts clients, lets the library process events and runs queued tasks in turn. Tests reach the
 * screen through run(), which queues a change and waits for it, so the library is used from one
 * thread at a time.
 */
#include "TestVncServer.h"

#include "TcpChannel.h"

#include <arpa/inet.h>
#include <cstring>
#include <future>

TestVncServer::TestVncServer(int width, int height, int bytesPerPixel)
  : m_bytesPerPixel(bytesPerPixel), m_stop(false)
{
  rfbLogEnable(0);
  int argc = 0;
  if (bytesPerPixel == 4) {
    // The last three arguments are bits per sample, samples per pixel and bytes per pixel.
    m_screen = rfbGetScreen(&argc, nullptr, width, height, 8, 3, 4);
  } else {
    m_screen = rfbGetScreen(&argc, nullptr, width, height, 5, 3, 2);
  }
  m_buffer.assign(static_cast<size_t>(width) * height * bytesPerPixel, 0);
  m_screen->frameBuffer = m_buffer.data();
  // No cursor until a test sets one (the library's built-in one is static).
  m_screen->cursor = nullptr;
  m_screen->alwaysShared = TRUE;
  // The library listens on nothing itself.
  m_screen->port = 0;
  m_screen->ipv6port = 0;
  m_screen->autoPort = FALSE;
  m_screen->httpPort = 0;
  rfbInitServer(m_screen);
  // Called directly, since the thread that otherwise owns the screen has not started yet.
  paint(m_screen, 0, 0, width, height, 1);
  m_thread = std::thread([this] { loop(); });
}

TestVncServer::~TestVncServer()
{
  m_stop = true;
  // The loop must have ended before the screen it uses is shut down and freed.
  m_thread.join();
  rfbShutdownServer(m_screen, TRUE);
  rfbScreenCleanup(m_screen);
}

void TestVncServer::loop()
{
  while (!m_stop) {
    int fd = m_listener.accept(0);
    if (fd >= 0) {
      rfbNewClient(m_screen, fd);
    }
    // Waits up to 2000 microseconds for events, which also bounds how long an idle server leaves a
    // task queued.
    rfbProcessEvents(m_screen, 2000);
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Taken out under the lock but run without it, so other threads can queue more meanwhile.
      tasks.swap(m_tasks);
    }
    for (auto &task : tasks) {
      task();
    }
  }
}

// The task refers to this call's locals, which is sound because the call waits for it. Calling
// run() from inside a task would block the loop for good.
void TestVncServer::run(const std::function<void(rfbScreenInfoPtr)> &change)
{
  std::promise<void> done;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back([&] {
      change(m_screen);
      done.set_value();
    });
  }
  done.get_future().wait();
}

std::vector<uint8_t> TestVncServer::snapshot(int *width, int *height)
{
  std::vector<uint8_t> copy;
  run([&](rfbScreenInfoPtr s) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(s->frameBuffer);
    copy.assign(p, p + static_cast<size_t>(s->width) * s->height * m_bytesPerPixel);
    if (width != nullptr) *width = s->width;
    if (height != nullptr) *height = s->height;
  });
  return copy;
}

void TestVncServer::paint(rfbScreenInfoPtr s, int x0, int y0, int w, int h, int seed)
{
  int bpp = s->serverFormat.bitsPerPixel / 8;
  // The same seed and rectangle give the same picture.
  uint32_t state = static_cast<uint32_t>(seed) * 2654435761u + 1;
  for (int y = y0; y < y0 + h; y++) {
    for (int x = x0; x < x0 + w; x++) {
      // Flat blocks (RRE, Hextile and ZRLE palettes) beside noisy stripes (raw tiles).
      uint32_t v;
      // With seed 1, x = 14, y = 0 gives 2 + 0 + 1 = 3, a noisy point; x = 0, y = 0 gives 1, a
      // flat one of colour 0x110000.
      if (((x / 7) + (y / 5) + seed) % 3 == 0) {
        state = state * 1103515245u + 12345u;
        v = state >> 5;
      } else {
        v = static_cast<uint32_t>(((x / 9) * 40 + seed * 17) << 16 | ((y / 6) * 30) << 8 |
                                  ((x + y) / 11) * 20);
      }
      uint8_t *p = reinterpret_cast<uint8_t *>(s->frameBuffer) +
                   (static_cast<size_t>(y) * s->width + x) * bpp;
      if (bpp == 4) {
        v &= 0x00FFFFFF;
      } else {
        // Three samples of five bits fill 15 bits.
        v &= 0x7FFF;
      }
      memcpy(p, &v, bpp);
    }
  }
  rfbMarkRectAsModified(s, x0, y0, x0 + w, y0 + h);
}

void TestVncServer::resize(int width, int height)
{
  run([&](rfbScreenInfoPtr s) {
    std::vector<char> buffer(static_cast<size_t>(width) * height * m_bytesPerPixel, 0);
    if (m_bytesPerPixel == 4) {
      rfbNewFramebuffer(s, buffer.data(), width, height, 8, 3, 4);
    } else {
      rfbNewFramebuffer(s, buffer.data(), width, height, 5, 3, 2);
    }
    // Swapping vectors keeps their element addresses, so the pointer given to the library stays
    // valid. The old pixels are freed when the task returns, after the library has let go of them.
    m_buffer.swap(buffer);
    paint(s, 0, 0, width, height, 7);
  });
}
