/*
 * Runs the RFB server over a real X display inside the test process and connects libvncclient
 * viewers to it through loopback TCP. A test draws on the X screen with a CaptureXClient, and the
 * viewer compares its decoded picture with the root window byte by byte. After the handshake a
 * viewer handles server messages only while the test calls pump, waitForScreen or pumpUntil, on
 * the calling thread. The harness is built before its viewers, because their constructor hands the
 * accepted socket to its manager. Helpers that read thread names and poll conditions let tests
 * check when the server's threads start and end.
 */
#ifndef TESTS_RFB_DESKTOP_DESKTOPHARNESS_H
#define TESTS_RFB_DESKTOP_DESKTOPHARNESS_H

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rfb/rfbclient.h>

#include "CaptureXClient.h"
#include "rfb/common/LogWriter.h"
#include "rfb/desktop/ApplicationDesktopFactory.h"
#include "rfb/server/RfbClientManager.h"
#include "rfb/viewer/CapturingLogger.h"
#include "rfb/viewer/TcpChannel.h"
#include "platform/PrivateXServer.h"

class CountingEvents : public NewConnectionEvents
{
public:
  void onAuthenticated(const StringStorage *) override { authenticated++; }
  void onAuthFailed(const StringStorage *) override {}
  void onDisconnect(const StringStorage *) override {}
  std::atomic<int> authenticated{0};
};

// The RFB server over the real desktop of one X display: the client manager with the
// application's desktop factory, every peer admitted.
class DesktopHarness
{
public:
  explicit DesktopHarness(const std::string &display) : factory(display)
  {
    manager.reset(new RfbClientManager([](const std::string &) { return true; }, &events, &log,
                                       &factory));
  }
  ~DesktopHarness()
  {
    // Ends the manager before the log is printed, so that lines written while it shuts down are
    // included.
    manager.reset();
    // The server's log tells what went wrong.
    if (getenv("VELMAR_DESKTOP_LOG") != nullptr || ::testing::Test::HasFailure()) {
      for (const std::wstring &line : logger.lines()) {
        fprintf(stderr, "%ls\n", line.c_str());
      }
    }
  }

  CapturingLogger logger;
  LogWriter log{&logger};
  CountingEvents events;
  ApplicationDesktopFactory factory;
  // Declared last because it is given pointers to the events, log and factory, which must exist
  // before it and outlive it.
  std::unique_ptr<RfbClientManager> manager;
};

// Names of this process's threads.
inline std::vector<std::string> threadNames()
{
  std::vector<std::string> names;
  DIR *dir = opendir("/proc/self/task");
  if (dir == nullptr) {
    return names;
  }
  while (dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    // The kernel keeps at most 15 characters of a thread name. A thread that ends between readdir
    // and this open adds an empty name.
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Counts by prefix: "vm-capture" finds both vm-capture-0 and vm-capture-1, and an empty prefix
// counts every thread.
inline int threadsNamed(const std::string &prefix)
{
  int n = 0;
  for (const std::string &name : threadNames()) {
    if (name.compare(0, prefix.size(), prefix) == 0) {
      n++;
    }
  }
  return n;
}

// Polls the condition (every 20 ms) until it holds or the time is up.
inline bool eventually(const std::function<bool()> &condition, int timeoutMs = 10000)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the clock, so it is tried at least once even with a timeout of
  // 0, and once more after the last sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// libvncclient connected to the harness's server over TCP, in the X screen's own pixel format.
class VncViewer
{
public:
  VncViewer(DesktopHarness *harness, int depth, const char *encodings = "zrle copyrect",
            bool remoteCursor = true)
  {
    rfbClientLog = rfbClientErr = quiet;
    m_client = rfbGetClient(8, 3, 4);
    // The format must give the same bytes as the X server's root image, since matches() compares
    // raw memory. Depth 16 is 5-6-5: full red is 31 << 11 = 0xF800.
    if (depth == 16) {
      m_client->format.bitsPerPixel = 16;
      m_client->format.depth = 16;
      m_client->format.redMax = 31;
      m_client->format.greenMax = 63;
      m_client->format.blueMax = 31;
      m_client->format.redShift = 11;
      m_client->format.greenShift = 5;
      m_client->format.blueShift = 0;
    } else {
      m_client->format.bitsPerPixel = 32;
      m_client->format.depth = 24;
      m_client->format.redMax = m_client->format.greenMax = m_client->format.blueMax = 255;
      m_client->format.redShift = 16;
      m_client->format.greenShift = 8;
      m_client->format.blueShift = 0;
    }
    m_client->format.bigEndian = 0;
    m_client->format.trueColour = 1;
    m_client->appData.encodingsString = encodings;
    m_client->appData.useRemoteCursor = remoteCursor;
    m_client->canHandleNewFBSize = TRUE;
    free(m_client->serverHost);
    // A heap copy, because rfbClientCleanup frees the host name.
    m_client->serverHost = strdup("127.0.0.1");
    m_client->serverPort = m_listener.port();
    // The library's own handler does the copying inside the frame buffer. The wrapper counts and
    // then calls it; without that call the moved area would keep its old pixels.
    m_originalCopyRect = m_client->GotCopyRect;
    m_client->GotCopyRect = [](rfbClient *cl, int sx, int sy, int w, int h, int dx, int dy) {
      VncViewer *self = static_cast<VncViewer *>(rfbClientGetClientData(cl, nullptr));
      self->copyRects++;
      self->m_originalCopyRect(cl, sx, sy, w, h, dx, dy);
    };
    m_client->GotCursorShape = [](rfbClient *cl, int, int, int width, int height, int) {
      VncViewer *self = static_cast<VncViewer *>(rfbClientGetClientData(cl, nullptr));
      self->cursorWidth = width;
      self->cursorHeight = height;
      self->cursorShapes++;
    };
    // Both callbacks are plain function pointers without captures and find their viewer through
    // this entry.
    rfbClientSetClientData(m_client, nullptr, this);
    bool ok = false;
    // rfbInitClient blocks until the server has answered, so it needs its own thread while this
    // one accepts the socket and passes it to the manager. The result is read only after join.
    std::thread handshake([&] { ok = rfbInitClient(m_client, nullptr, nullptr); });
    const int fd = m_listener.accept(10000);
    if (fd >= 0) {
      harness->manager->acceptConnection(std::shared_ptr<Channel>(new TcpChannel(fd)), "alice",
                                         ViewAreaChoice(), true, false);
    }
    handshake.join();
    if (!ok) {
      m_client = nullptr;
    }
  }
  ~VncViewer() { close(); }

  void close()
  {
    // Setting the pointer to null makes a second call harmless, as when a test closes the viewer
    // and the destructor follows.
    if (m_client != nullptr) {
      free(m_client->frameBuffer);
      free(m_client->rcSource);
      free(m_client->rcMask);
      rfbClientCleanup(m_client);
      m_client = nullptr;
    }
  }
  // Check this before pumping or comparing: those methods use the client without a null test.
  bool connected() const { return m_client != nullptr; }
  rfbClient *client() { return m_client; }

  // Handles messages for up to the time; false when the server ended the connection.
  bool pump(int ms)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      // Bytes the library has already read into its buffer would not wake a wait on the socket, so
      // the wait (20 ms, given in microseconds) is skipped for them.
      const int n = m_client->buffered > 0 ? 1 : WaitForMessage(m_client, 20000);
      if (n < 0) {
        return false;
      }
      if (n > 0) {
        // libvncclient frees its old cursor image when a new one comes, but drops the old
        // mask: freed here.
        uint8_t *mask = m_client->rcMask;
        const bool handled = HandleRFBServerMessage(m_client);
        // The old mask is still allocated while the message is handled, so a new one cannot have
        // the same address; an equal pointer means the mask is still in use.
        if (mask != m_client->rcMask) {
          free(mask);
        }
        if (!handled) {
          return false;
        }
      }
    }
    return true;
  }

  // Handles messages until the picture equals the X server's root window, at most 20 s.
  bool waitForScreen(CaptureXClient *x)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      // Each round reads the root window afresh after pumping, so drawing that goes on meanwhile
      // is taken into account.
      if (!pump(150)) {
        return false;
      }
      if (matches(x)) {
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        describeDifference(x);
        return false;
      }
    }
  }

  // Says where the picture differs from the root window (on failure).
  void describeDifference(CaptureXClient *x)
  {
    int width = 0, height = 0, bpp = 0;
    std::vector<uint8_t> root = x->rootImage(&width, &height, &bpp);
    if (width != m_client->width || height != m_client->height || root.empty()) {
      fprintf(stderr, "size %dx%d, viewer %dx%d\n", width, height, m_client->width,
              m_client->height);
      return;
    }
    // The bounds start inside out so that the first differing pixel sets all four. The root is
    // read again here; if the picture has caught up by then, a 1024x768 screen prints 1024,768 -
    // -1,-1.
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; y++) {
      for (int px = 0; px < width; px++) {
        for (int b = 0; b < bpp && b < 3; b++) {
          // Rows have no padding: pixel 10,20 of a 1024-wide screen at 4 bytes starts at (20 *
          // 1024 + 10) * 4 = 81960.
          const size_t i = (static_cast<size_t>(y) * width + px) * bpp + b;
          if (root[i] != m_client->frameBuffer[i]) {
            left = std::min(left, px);
            right = std::max(right, px);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
          }
        }
      }
    }
    fprintf(stderr, "differs in %d,%d - %d,%d\n", left, top, right, bottom);
  }

  bool matches(CaptureXClient *x)
  {
    int width = 0, height = 0, bpp = 0;
    std::vector<uint8_t> root = x->rootImage(&width, &height, &bpp);
    // Sizes are compared first, because the loop indexes the viewer's buffer by the root image's
    // length.
    if (width != m_client->width || height != m_client->height ||
        bpp != m_client->format.bitsPerPixel / 8) {
      return false;
    }
    for (size_t i = 0; i < root.size(); i++) {
      // The fourth byte of 32-bit pixels carries no colour.
      if (bpp == 4 && i % 4 == 3) {
        continue;
      }
      if (root[i] != m_client->frameBuffer[i]) {
        return false;
      }
    }
    return true;
  }

  // Handles messages until the condition holds, at most 20 s.
  bool pumpUntil(const std::function<bool()> &done)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Returns true without handling a message if the condition already holds; a lost connection
    // gives false without testing it again.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline || !pump(50)) {
        return false;
      }
    }
    return true;
  }

  std::atomic<int> copyRects{0};
  std::atomic<int> cursorShapes{0};
  int cursorWidth = 0;
  int cursorHeight = 0;

private:
  static void quiet(const char *, ...) {}

  // One listener for each viewer, so the accepted socket belongs to this viewer's handshake.
  TcpListener m_listener;
  rfbClient *m_client = nullptr;
  GotCopyRectProc m_originalCopyRect = nullptr;
};

#endif
