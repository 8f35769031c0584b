#ifndef TESTS_RFB_SERVER_VNCCLIENTSESSION_H
#define TESTS_RFB_SERVER_VNCCLIENTSESSION_H

#include <gtest/gtest.h>
#include <rfb/rfbclient.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ios>
#include <string>
#include <thread>
#include <vector>

#include "FrameExpectation.h"
#include "ServerHarness.h"
#include "rfb/viewer/TcpChannel.h"

// The pixel format and encodings that a libvncclient viewer asks for.
struct FormatCase
{
  const char *name;
  const char *encodings;
  int bitsPerPixel, depth, bigEndian, trueColour;
  int redMax, greenMax, blueMax, redShift, greenShift, blueShift;
};

inline void quietVncClientLog(const char *, ...) {}

// libvncclient connected over TCP to a server of ours: |handOver| gives the server the
// accepted socket, or the harness's server takes it as alice's.
class VncClientSession
{
public:
  VncClientSession(ServerHarness *server, const FormatCase &f, bool remoteCursor = false,
                   bool viewOnly = true)
    : VncClientSession([server, viewOnly](int fd) {
        server->accept(new TcpChannel(fd), "alice", viewOnly);
      }, f, remoteCursor)
  {
  }
  VncClientSession(const std::function<void(int fd)> &handOver, const FormatCase &f,
                   bool remoteCursor = false)
  {
    rfbClientLog = rfbClientErr = quietVncClientLog;
    m_client = rfbGetClient(8, 3, 4);
    m_client->format.bitsPerPixel = f.bitsPerPixel;
    m_client->format.depth = f.depth;
    m_client->format.bigEndian = f.bigEndian;
    m_client->format.trueColour = f.trueColour;
    m_client->format.redMax = f.redMax;
    m_client->format.greenMax = f.greenMax;
    m_client->format.blueMax = f.blueMax;
    m_client->format.redShift = f.redShift;
    m_client->format.greenShift = f.greenShift;
    m_client->format.blueShift = f.blueShift;
    m_client->appData.encodingsString = f.encodings;
    m_client->appData.useRemoteCursor = remoteCursor;
    m_client->canHandleNewFBSize = TRUE;
    free(m_client->serverHost);
    m_client->serverHost = strdup("127.0.0.1");
    m_client->serverPort = m_listener.port();
    m_client->GotCursorShape = [](rfbClient *cl, int, int, int, int, int) {
      static_cast<VncClientSession *>(rfbClientGetClientData(cl, nullptr))->cursorShapes++;
    };
    m_client->GotXCutText = [](rfbClient *cl, const char *text, int length) {
      static_cast<VncClientSession *>(rfbClientGetClientData(cl, nullptr))
        ->cutTexts.push_back(std::string(text, static_cast<size_t>(length)));
    };
    m_client->FinishedFrameBufferUpdate = [](rfbClient *cl) {
      static_cast<VncClientSession *>(rfbClientGetClientData(cl, nullptr))->updates++;
    };
    rfbClientSetClientData(m_client, nullptr, this);
    m_pf.bitsPerPixel = f.bitsPerPixel;
    m_pf.colorDepth = f.depth;
    m_pf.bigEndianFlag = f.bigEndian;
    m_pf.redMax = f.redMax;
    m_pf.greenMax = f.greenMax;
    m_pf.blueMax = f.blueMax;
    m_pf.redShift = f.redShift;
    m_pf.greenShift = f.greenShift;
    m_pf.blueShift = f.blueShift;

    bool ok = false;
    std::thread handshake([&] { ok = rfbInitClient(m_client, nullptr, nullptr); });
    int fd = m_listener.accept(5000);
    if (fd >= 0) {
      handOver(fd);
    }
    handshake.join();
    if (!ok) {
      m_client = nullptr; // rfbInitClient cleans up after a failure
    }
  }
  ~VncClientSession()
  {
    if (m_client != nullptr) {
      // Left to the application by rfbClientCleanup.
      free(m_client->frameBuffer);
      free(m_client->rcSource);
      free(m_client->rcMask);
      rfbClientCleanup(m_client);
    }
  }
  bool connected() const { return m_client != nullptr; }
  rfbClient *client() { return m_client; }

  // Handles server messages until the picture equals the desktop (with the extra drawing),
  // at most 15 s.
  bool waitForPicture(ServerHarness *server,
                      const std::function<void(FrameBuffer *)> &decorate = nullptr)
  {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      FrameBuffer desktop;
      server->desktop()->snapshot(&desktop);
      if (decorate) {
        decorate(&desktop);
      }
      Dimension d = desktop.getDimension();
      if (m_client->width == d.width && m_client->height == d.height) {
        std::vector<uint8_t> expected = expectedPixels(desktop, m_pf);
        if (samePixels(expected)) {
          return true;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) {
        reportDifference(desktop);
        return false;
      }
      int n = waitForMessage(20000);
      if (n < 0 || (n > 0 && !HandleRFBServerMessage(m_client))) {
        return false;
      }
    }
  }

  // Handles server messages until the condition holds, at most 15 s.
  bool handleUntil(const std::function<bool()> &done)
  {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      int n = waitForMessage(20000);
      if (n < 0 || (n > 0 && !HandleRFBServerMessage(m_client))) {
        return false;
      }
    }
    return true;
  }

  // The server handles a viewer's messages in order: once a full request sent now has been
  // answered, everything sent before it has been handled.
  bool handledSoFar()
  {
    int before = updates;
    return SendFramebufferUpdateRequest(m_client, 0, 0, 4, 4, FALSE) &&
           handleUntil([&] { return updates > before; });
  }

  // WaitForMessage looks at the socket only: a message that libvncclient has already read into
  // its buffer, with the one before, would wait there for ever.
  int waitForMessage(unsigned int usecs)
  {
    return m_client->buffered > 0 ? 1 : WaitForMessage(m_client, usecs);
  }

  std::atomic<int> cursorShapes{0};
  std::vector<std::string> cutTexts;
  int updates = 0;

private:
  // Compares the colour bits only: libvncclient fills the unused byte of 32-bit pixels that
  // came as three-byte ZRLE pixels.
  bool samePixels(const std::vector<uint8_t> &expected)
  {
    std::vector<uint8_t> mask = significantBytes();
    for (size_t i = 0; i < expected.size(); i++) {
      if ((expected[i] ^ m_client->frameBuffer[i]) & mask[i % mask.size()]) {
        return false;
      }
    }
    return true;
  }
  std::vector<uint8_t> significantBytes()
  {
    FrameBuffer white;
    Dimension one(1, 1);
    PixelFormat pf = TestDesktop::format();
    white.setProperties(&one, &pf);
    Rect r(0, 0, 1, 1);
    white.fillRect(&r, 0x00FFFFFF);
    return expectedPixels(white, m_pf);
  }

  void reportDifference(const FrameBuffer &desktop)
  {
    Dimension d = desktop.getDimension();
    if (m_client->width != d.width || m_client->height != d.height) {
      ADD_FAILURE() << "viewer size " << m_client->width << "x" << m_client->height;
      return;
    }
    std::vector<uint8_t> expected = expectedPixels(desktop, m_pf);
    size_t bytes = m_pf.bitsPerPixel / 8;
    int differing = 0;
    for (size_t i = 0; i < expected.size(); i += bytes) {
      bool same = true;
      std::vector<uint8_t> mask = significantBytes();
      for (size_t k = 0; k < bytes; k++) {
        same = same && ((expected[i + k] ^ m_client->frameBuffer[i + k]) & mask[k]) == 0;
      }
      if (!same) {
        if (differing++ == 0) {
          ADD_FAILURE() << "first difference at pixel (" << (i / bytes) % d.width << ", "
                        << (i / bytes) / d.width << "): expected " << std::hex
                        << int(expected[i]) << " " << int(expected[i + 1]) << ", got "
                        << int(m_client->frameBuffer[i]) << " " << int(m_client->frameBuffer[i + 1])
                        << std::dec;
        }
      }
    }
    ADD_FAILURE() << differing << " pixels differ";
  }

private:
  TcpListener m_listener;
  rfbClient *m_client = nullptr;
  PixelFormat m_pf;
};

#endif
