#ifndef TESTS_RFB_VIEWER_TESTVNCSERVER_H
#define TESTS_RFB_VIEWER_TESTVNCSERVER_H

#include "TcpChannel.h"

#include <rfb/rfb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// An independent RFB server for tests, built on libvncserver: it listens on a free local port
// and runs all of its work (network and frame-buffer changes) on one thread of its own.
class TestVncServer
{
public:
  // bytesPerPixel 4 (depth 24) or 2 (5 bits per colour).
  TestVncServer(int width, int height, int bytesPerPixel);
  ~TestVncServer();

  uint16_t port() const { return m_listener.port(); }
  // Runs the change on the server's thread and waits for it.
  void run(const std::function<void(rfbScreenInfoPtr)> &change);
  // A copy of the server's frame buffer, taken on its thread.
  std::vector<uint8_t> snapshot(int *width = nullptr, int *height = nullptr);

  // Fills the rectangle with a pattern that exercises every encoding's subrectangles.
  static void paint(rfbScreenInfoPtr screen, int x, int y, int w, int h, int seed);
  void resize(int width, int height);

private:
  void loop();

  rfbScreenInfoPtr m_screen;
  std::vector<char> m_buffer;
  int m_bytesPerPixel;
  // The tests' own listening socket (bound to a port of the kernel's choice, so that no other
  // test can take it): accepted connections are handed to the library.
  TcpListener m_listener;
  std::mutex m_mutex;
  std::condition_variable m_done;
  std::deque<std::function<void()>> m_tasks;
  std::atomic<bool> m_stop;
  std::thread m_thread;
};

#endif
