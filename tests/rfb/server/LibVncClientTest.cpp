#include <gtest/gtest.h>

#include "FrameExpectation.h"
#include "ServerHarness.h"
#include "VncClientSession.h"

namespace {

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
