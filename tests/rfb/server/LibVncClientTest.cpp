#include <gtest/gtest.h>

#include <rfb/rfbclient.h>

#include <chrono>
#include <thread>

#include "FrameExpectation.h"
#include "ServerHarness.h"
#include "rfb/viewer/TcpChannel.h"

namespace {

void quiet(const char *, ...) {}

struct FormatCase
{
  const char *name;
  const char *encodings;
  int bitsPerPixel, depth, bigEndian, trueColour;
  int redMax, greenMax, blueMax, redShift, greenShift, blueShift;
};

// libvncclient 0.9.14 has no colour maps (it ends the connection at SetColourMapEntries) and
// places three-byte ZRLE pixels of big-endian 32-bit formats one byte off, so those two are
// checked by the raw-socket tests instead.
const FormatCase FORMATS[] = {
  {"zrle 32", "zrle copyrect", 32, 24, 0, 1, 255, 255, 255, 0, 8, 16},
  {"hextile 32", "hextile copyrect", 32, 24, 0, 1, 255, 255, 255, 16, 8, 0},
  {"rre 32", "rre copyrect", 32, 24, 0, 1, 255, 255, 255, 0, 8, 16},
  {"raw 32", "raw copyrect", 32, 24, 0, 1, 255, 255, 255, 0, 8, 16},
  {"hextile 32 big-endian", "hextile copyrect", 32, 24, 1, 1, 255, 255, 255, 16, 8, 0},
  {"zrle 16 big-endian", "zrle copyrect", 16, 16, 1, 1, 31, 63, 31, 11, 5, 0},
  {"hextile 16 big-endian", "hextile copyrect", 16, 16, 1, 1, 31, 63, 31, 11, 5, 0},
  {"zrle 8 true colour", "zrle copyrect", 8, 8, 0, 1, 7, 7, 3, 0, 3, 6},
  {"rre 8 true colour", "rre copyrect", 8, 8, 0, 1, 7, 7, 3, 0, 3, 6},
};

// libvncclient connected to the harness's server over TCP.
class VncClientSession
{
public:
  VncClientSession(ServerHarness *server, const FormatCase &f, bool remoteCursor = false,
                   bool viewOnly = true)
  {
    rfbClientLog = rfbClientErr = quiet;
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
      server->accept(new TcpChannel(fd), "alice", viewOnly);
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

void prepareDesktop(TestDesktop *desktop)
{
  desktop->pattern(Rect(0, 0, 320, 100), 1, 3);
  desktop->pattern(Rect(0, 100, 160, 200), 2, 5);
  desktop->noise(Rect(160, 100, 320, 200), 7);
  desktop->fill(Rect(40, 40, 90, 70), 0x00C03020);
}

} // namespace

TEST(RfbServerLibVncClient, PixelExactFramesInEveryEncodingAndFormat)
{
  for (const FormatCase &f : FORMATS) {
    SCOPED_TRACE(f.name);
    ServerHarness server;
    server.factory.prepare = prepareDesktop;
    VncClientSession session(&server, f);
    ASSERT_TRUE(session.connected());
    ASSERT_TRUE(session.waitForPicture(&server)) << "first frame";

    // New content in a few places.
    TestDesktop *desktop = server.desktop();
    desktop->noise(Rect(10, 10, 74, 60), 11);
    desktop->fill(Rect(200, 20, 260, 30), 0x0000FF00);
    desktop->commit(Rect(10, 10, 74, 60));
    desktop->commit(Rect(200, 20, 260, 30));
    ASSERT_TRUE(session.waitForPicture(&server)) << "changed areas";

    // A scroll: moved content travels as a copy, the uncovered strip is painted.
    desktop->move(Rect(0, 0, 320, 88), 0, 12);
    desktop->fill(Rect(0, 88, 320, 100), 0x00FFFFFF);
    desktop->commit(Rect(0, 88, 320, 100));
    ASSERT_TRUE(session.waitForPicture(&server)) << "after a move";

    // A new desktop size reaches a viewer that takes size changes.
    desktop->resize(240, 180);
    desktop->noise(Rect(200, 150, 240, 180), 13);
    desktop->commit(Rect(200, 150, 240, 180));
    ASSERT_TRUE(session.waitForPicture(&server)) << "after a resize";
    EXPECT_EQ(240, session.client()->width);
  }
}

TEST(RfbServerLibVncClient, ServerDrawnCursorFollowsItsPosition)
{
  ServerHarness server;
  server.factory.prepare = prepareDesktop;
  VncClientSession session(&server, FORMATS[0]);
  ASSERT_TRUE(session.connected());
  ASSERT_TRUE(session.waitForPicture(&server));
  CursorShape cursor;
  makeCursor(&cursor, TestDesktop::format());
  server.desktop()->setCursor(cursor, 50, 60);
  ASSERT_TRUE(session.waitForPicture(&server, [&](FrameBuffer *fb) {
    drawCursor(fb, cursor, 50, 60);
  })) << "cursor drawn";
  server.desktop()->setCursor(cursor, 200, 150);
  ASSERT_TRUE(session.waitForPicture(&server, [&](FrameBuffer *fb) {
    drawCursor(fb, cursor, 200, 150);
  })) << "cursor at its new place, old place repaired";
}

TEST(RfbServerLibVncClient, RichCursorShapeReachesTheViewer)
{
  ServerHarness server;
  server.factory.prepare = prepareDesktop;
  VncClientSession session(&server, FORMATS[1], true);
  ASSERT_TRUE(session.connected());
  ASSERT_TRUE(session.waitForPicture(&server));
  CursorShape cursor;
  makeCursor(&cursor, TestDesktop::format());
  server.desktop()->setCursor(cursor, 50, 60);
  // The picture stays free of the cursor; the shape arrives on its own.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (session.cursorShapes == 0 && std::chrono::steady_clock::now() < deadline) {
    if (session.waitForMessage(20000) > 0) {
      ASSERT_TRUE(HandleRFBServerMessage(session.client()));
    }
  }
  ASSERT_GT(session.cursorShapes, 0);
  rfbClient *cl = session.client();
  ASSERT_NE(nullptr, cl->rcSource);
  ASSERT_NE(nullptr, cl->rcMask);
  // Client format here: 32 bits, red at 16 like the desktop: the pixels are the same.
  for (int y = 0; y < 12; y++) {
    for (int x = 0; x < 12; x++) {
      uint32_t expected;
      memcpy(&expected, cursor.getPixels()->pixelPointer(x, y), 4);
      uint32_t got;
      memcpy(&got, cl->rcSource + (y * 12 + x) * 4, 4);
      EXPECT_EQ(expected, got) << x << "," << y;
      EXPECT_EQ(x <= y ? 1 : 0, cl->rcMask[y * 12 + x]) << x << "," << y;
    }
  }
  EXPECT_TRUE(session.waitForPicture(&server));
}

// Cut text flows both ways while the viewer has control, and in neither direction while it is
// view-only: before a grant (for a viewer that starts view-only, as every tunnel viewer does),
// after it, and after a withdrawal, also for a viewer that started with control.
TEST(RfbServerLibVncClient, ClipboardFollowsGrantsAndWithdrawals)
{
  struct Step
  {
    const char *name;
    int control; // -1: as the viewer started; 0: withdrawn; 1: granted
  };
  const Step steps[] = {{"start", -1}, {"grant", 1}, {"withdrawal", 0}, {"new grant", 1}};
  for (bool startsWithControl : {false, true}) {
    SCOPED_TRACE(startsWithControl ? "starts with control" : "starts view-only");
    ServerHarness server(64, 48);
    VncClientSession session(&server, FORMATS[3], false, !startsWithControl);
    ASSERT_TRUE(session.connected());
    ASSERT_TRUE(session.waitForPicture(&server));
    std::vector<std::string> toViewer;
    std::vector<std::wstring> toDesktop;
    for (const Step &step : steps) {
      SCOPED_TRACE(step.name);
      if (step.control >= 0) {
        server.manager->setViewOnlyForPeer("alice", step.control == 0);
      }
      bool control = step.control < 0 ? startsWithControl : step.control == 1;
      std::string text = std::string("text at the ") + step.name;
      server.desktop()->copy(L"desktop's " + std::wstring(text.begin(), text.end()));
      std::string viewerText = "viewer's " + text;
      ASSERT_TRUE(SendClientCutText(session.client(), &viewerText[0],
                                    static_cast<int>(viewerText.size())));
      if (control) {
        toViewer.push_back("desktop's " + text);
        toDesktop.push_back(std::wstring(viewerText.begin(), viewerText.end()));
      }
      // Settled before the next switch: what was sent has been handled, what is due arrived.
      ASSERT_TRUE(session.handledSoFar());
      EXPECT_TRUE(session.handleUntil([&] { return session.cutTexts.size() >= toViewer.size(); }));
      EXPECT_EQ(toViewer, session.cutTexts);
      EXPECT_EQ(toDesktop, server.desktop()->clipboardTexts());
    }
  }
}

// The sharer's "viewers may copy" switch: while it is off a viewer with control gets no desktop
// text (also none that was copied while it was off, once it is on again), while its own text
// still reaches the desktop; on again, the next copy arrives.
TEST(RfbServerLibVncClient, DesktopTextsReachViewersOnlyWhileTheSharerAllowsCopying)
{
  const struct
  {
    const char *name;
    bool allowed;
  } steps[] = {{"allowed", true}, {"forbidden", false}, {"allowed again", true}};
  ServerHarness server(64, 48);
  VncClientSession session(&server, FORMATS[3], false, false);
  ASSERT_TRUE(session.connected());
  ASSERT_TRUE(session.waitForPicture(&server));
  std::vector<std::string> toViewer;
  std::vector<std::wstring> toDesktop;
  for (const auto &step : steps) {
    SCOPED_TRACE(step.name);
    server.manager->setClipboardToViewers(step.allowed);
    std::string text = std::string("text while ") + step.name;
    server.desktop()->copy(std::wstring(text.begin(), text.end()));
    std::string viewerText = "viewer's " + text;
    ASSERT_TRUE(SendClientCutText(session.client(), &viewerText[0],
                                  static_cast<int>(viewerText.size())));
    if (step.allowed) {
      toViewer.push_back(text);
    }
    toDesktop.push_back(std::wstring(viewerText.begin(), viewerText.end()));
    ASSERT_TRUE(session.handledSoFar());
    EXPECT_TRUE(session.handleUntil([&] { return session.cutTexts.size() >= toViewer.size(); }));
    EXPECT_EQ(toViewer, session.cutTexts);
    EXPECT_EQ(toDesktop, server.desktop()->clipboardTexts());
  }
}
