/*
 * Plays a viewer over a raw socket and checks that the picture it ends up with equals the desktop
 * byte for byte. A test shakes hands, sends its encodings, asks for an area and lets Picture apply
 * the answer; desktopPixels then converts a snapshot of the desktop to the viewer's format for the
 * comparison. Reads follow the order of the stream, so each expected message has to be read in
 * full before the next one. The cache test needs no pixels, and its reader keeps the rectangle
 * headers and skips the Tight data.
 */
#include <gtest/gtest.h>

#include "FrameExpectation.h"
#include "PeerProtocol.h"
#include "ServerHarness.h"
#include "rfb/server/RfbServer.h"

using namespace PeerProtocol;

namespace {

// The viewer's picture kept from Raw, CopyRect and DesktopSize rectangles in the pixel
// format the test chose; colour-map messages are kept too.
struct Picture
{
  // A picture of the size that ServerInit announced.
  Picture(int bytesPerPixel, int w, int h)
    : bytes(bytesPerPixel), width(w), height(h),
      pixels(static_cast<size_t>(w) * h * bytesPerPixel, 0)
  {
  }

  // Reads one server message; false on a protocol surprise or a closed connection.
  bool readMessage(RawPeer *peer)
  {
    int type = peer->readU8();
    if (type == 1) {
      peer->readU8();
      int first = peer->readU16();
      int count = peer->readU16();
      // The entries below the first one sent are filled with zero, so that the index in the vector
      // is the colour number.
      colourMap.assign(static_cast<size_t>(first), 0);
      for (int i = 0; i < count; i++) {
        // Declarators of one declaration are evaluated from left to right, so the reads follow the
        // wire order. As arguments of a single call their order would not be fixed.
        uint64_t r = peer->readU16(), g = peer->readU16(), b = peer->readU16();
        colourMap.push_back(r << 32 | g << 16 | b);
      }
      return true;
    }
    if (type != 0) {
      return false;
    }
    peer->readU8();
    int count = peer->readU16();
    updates++;
    for (int i = 0; i < count; i++) {
      int x = peer->readU16(), y = peer->readU16(), w = peer->readU16(), h = peer->readU16();
      int32_t encoding = static_cast<int32_t>(peer->readU32());
      Rect r(x, y, x + w, y + h);
      // Pseudo-rectangles such as DesktopSize are recorded too.
      rects.push_back(r);
      if (encoding == 0) {
        std::string data = peer->read(static_cast<size_t>(w) * h * bytes);
        // A short read means that the connection ended. The bounds are those of the current size,
        // which a DesktopSize rectangle earlier in the same update may have changed.
        if (data.size() != static_cast<size_t>(w) * h * bytes || x + w > width ||
            y + h > height) {
          return false;
        }
        for (int row = 0; row < h; row++) {
          // Rows arrive packed, but the picture's rows are width pixels apart. With 4 bytes per
          // pixel and width 64, a rectangle at (8, 8) starts at byte (8 * 64 + 8) * 4 = 2080.
          memcpy(&pixels[(static_cast<size_t>(y + row) * width + x) * bytes],
                 &data[static_cast<size_t>(row) * w * bytes], static_cast<size_t>(w) * bytes);
        }
      } else if (encoding == 1) {
        int sx = peer->readU16(), sy = peer->readU16();
        // Source and destination may overlap. In a scroll down, copying in place from the top
        // would read rows that were just overwritten, so the source is a copy of the old picture.
        std::vector<uint8_t> copy(pixels);
        for (int row = 0; row < h; row++) {
          memcpy(&pixels[(static_cast<size_t>(y + row) * width + x) * bytes],
                 &copy[(static_cast<size_t>(sy + row) * width + sx) * bytes],
                 static_cast<size_t>(w) * bytes);
        }
        copies++;
      } else if (encoding == -223) {
        width = w;
        height = h;
        // The old content is dropped, so a comparison succeeds only after the server has sent the
        // pixels again.
        pixels.assign(static_cast<size_t>(w) * h * bytes, 0);
        sizeChanges++;
      } else {
        // The length of an unknown encoding's data is unknown too, so the rest of the stream could
        // not be read.
        return false;
      }
    }
    return true;
  }

  int bytes;
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  std::vector<uint64_t> colourMap;
  // Grows over all messages read; a test clears it to look at the next update alone.
  std::vector<Rect> rects;
  int updates = 0;
  int copies = 0;
  int sizeChanges = 0;
};

// Sends a FramebufferUpdateRequest. It carries width and height, not the right and bottom edges
// that Rect holds.
void request(RawPeer *peer, bool incremental, const Rect &r)
{
  peer->sendU8(3);
  peer->sendU8(incremental ? 1 : 0);
  peer->sendU16(static_cast<uint16_t>(r.left));
  peer->sendU16(static_cast<uint16_t>(r.top));
  peer->sendU16(static_cast<uint16_t>(r.getWidth()));
  peer->sendU16(static_cast<uint16_t>(r.getHeight()));
}

// Sends SetEncodings with the codes in order of preference. Negative codes travel in two's
// complement, so -223 goes out as 0xFFFFFF21.
void setEncodings(RawPeer *peer, const std::vector<int32_t> &codes)
{
  peer->sendU8(2);
  peer->sendU8(0);
  peer->sendU16(static_cast<uint16_t>(codes.size()));
  for (int32_t c : codes) {
    peer->sendU32(static_cast<uint32_t>(c));
  }
}

// Takes the desktop as it is now, so a test must not change it between the last update and this
// call.
std::vector<uint8_t> desktopPixels(ServerHarness *server, const PixelFormat &pf)
{
  FrameBuffer fb;
  server->desktop()->snapshot(&fb);
  return expectedPixels(fb, pf);
}

} // namespace

// The first request is answered with the whole picture in one update, whatever the viewer
// takes; the size it already knows from ServerInit is not announced again, and the next
// incremental request gets only what changed since.
TEST(RfbServerPicture, FirstRequestGetsTheWholePictureOnce)
{
  struct Case
  {
    const char *name;
    std::vector<int32_t> encodings;
    bool version33;
    bool desktopShownAlready;
  };
  const Case cases[] = {
    {"without DesktopSize", {0}, false, false},
    {"with DesktopSize", {0, -223}, false, false},
    {"version 3.3 with DesktopSize", {0, -223}, true, false},
    {"with DesktopSize, desktop shown to another viewer", {0, -223}, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ServerHarness server(64, 48);
    server.factory.prepare = [](TestDesktop *d) { d->noise(Rect(0, 0, 64, 48), 5); };
    std::unique_ptr<RawPeer> other;
    if (c.desktopShownAlready) {
      // Once this viewer has its answer, the desktop already has its size when the next viewer
      // joins; that must not lead to a size announcement either.
      other = handshake(&server, "bob");
      ASSERT_TRUE(answersRequests(other.get()));
    }
    std::unique_ptr<RawPeer> peer = handshake(&server, "alice", c.version33);
    setEncodings(peer.get(), c.encodings);
    Picture picture(4, 64, 48);
    request(peer.get(), false, Rect(0, 0, 64, 48));
    ASSERT_TRUE(picture.readMessage(peer.get()));
    EXPECT_EQ(0, picture.sizeChanges);
    EXPECT_EQ(desktopPixels(&server, TestDesktop::format()), picture.pixels);

    // Nothing changed: the incremental request waits for the next change and gets just that.
    picture.rects.clear();
    request(peer.get(), true, Rect(0, 0, 64, 48));
    server.desktop()->fill(Rect(8, 8, 16, 12), 0x00FF8000);
    server.desktop()->commit(Rect(8, 8, 16, 12));
    ASSERT_TRUE(picture.readMessage(peer.get()));
    // The server may split an area into several rectangles, so their union is compared and not the
    // list.
    Region sent;
    for (const Rect &r : picture.rects) {
      sent.addRect(&r);
    }
    Region changed(Rect(8, 8, 16, 12));
    EXPECT_TRUE(sent.equals(&changed)) << sent.getBounds().getWidth() << "x"
                                       << sent.getBounds().getHeight() << " sent";
    EXPECT_EQ(desktopPixels(&server, TestDesktop::format()), picture.pixels);
  }
}

// A real change of size is announced once, to a viewer that takes it.
TEST(RfbServerPicture, ResizeIsAnnouncedOnceWithDesktopSize)
{
  ServerHarness server(64, 48);
  std::unique_ptr<RawPeer> peer = handshake(&server);
  setEncodings(peer.get(), {0, -223});
  Picture picture(4, 64, 48);
  request(peer.get(), false, Rect(0, 0, 64, 48));
  ASSERT_TRUE(picture.readMessage(peer.get()));
  server.desktop()->resize(40, 32);
  server.desktop()->noise(Rect(0, 0, 40, 32), 8);
  server.desktop()->commit(Rect(0, 0, 40, 32));
  // The viewer has not heard of the new size yet, so it still asks for the old area.
  request(peer.get(), true, Rect(0, 0, 64, 48));
  ASSERT_TRUE(picture.readMessage(peer.get()));
  EXPECT_EQ(1, picture.sizeChanges);
  EXPECT_EQ(40, picture.width);
  EXPECT_EQ(32, picture.height);
  // DesktopSize cleared the picture, so a full request fetches the pixels, and the size must not
  // be announced a second time.
  request(peer.get(), false, Rect(0, 0, 40, 32));
  ASSERT_TRUE(picture.readMessage(peer.get()));
  EXPECT_EQ(1, picture.sizeChanges);
  EXPECT_EQ(desktopPixels(&server, TestDesktop::format()), picture.pixels);
}

TEST(RfbServerPicture, EightBitColourMapGetsItsMapAndIndices)
{
  ServerHarness server(64, 48);
  server.factory.prepare = [](TestDesktop *d) {
    d->noise(Rect(0, 0, 64, 24), 5);
    d->pattern(Rect(0, 24, 64, 48), 2, 1);
  };
  std::unique_ptr<RawPeer> peer = handshake(&server);
  // SetPixelFormat: 8 bits, colour map.
  peer->send(std::string("\x00\x00\x00\x00\x08\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                         "\x00\x00\x00",
                         20));
  setEncodings(peer.get(), {0, -223});
  request(peer.get(), false, Rect(0, 0, 64, 48));
  // One byte per pixel: the picture holds colour numbers, not colours.
  Picture picture(1, 64, 48);
  ASSERT_TRUE(picture.readMessage(peer.get())); // the map comes first
  ASSERT_EQ(256u, picture.colourMap.size());
  // Bits 0 to 2 of the index are red, 3 to 5 green and 6 to 7 blue, each stretched to 16 bits.
  // Index 78 has red 6, green 1 and blue 1, which gives 56172, 9362 and 21845.
  for (uint32_t i = 0; i < 256; i++) {
    uint64_t r = (i & 7) * 65535 / 7, g = ((i >> 3) & 7) * 65535 / 7, b = (i >> 6) * 65535 / 3;
    ASSERT_EQ(r << 32 | g << 16 | b, picture.colourMap[i]) << i;
  }
  ASSERT_TRUE(picture.readMessage(peer.get()));
  EXPECT_EQ(desktopPixels(&server, PixelFormat(format8ColourMap())), picture.pixels);
}

TEST(RfbServerPicture, CopiedAreaOutsideTheRequestIsSentLater)
{
  ServerHarness server(64, 48);
  server.factory.prepare = [](TestDesktop *d) { d->noise(Rect(0, 0, 64, 48), 9); };
  std::unique_ptr<RawPeer> peer = handshake(&server);
  setEncodings(peer.get(), {0, 1, -223});
  Picture picture(4, 64, 48);
  request(peer.get(), false, Rect(0, 0, 64, 48));
  ASSERT_TRUE(picture.readMessage(peer.get()));
  ASSERT_EQ(desktopPixels(&server, TestDesktop::format()), picture.pixels);

  // A scroll down by 8 rows, then requests for the top half and later the bottom half.
  server.desktop()->move(Rect(0, 8, 64, 48), 0, 0);
  request(peer.get(), true, Rect(0, 0, 64, 24));
  ASSERT_TRUE(picture.readMessage(peer.get()));
  // The rows 24 to 48 come from rows 16 to 40, but the first answer has already replaced rows 16
  // to 24 in the viewer's picture. A plain late copy would therefore take wrong pixels, which the
  // comparison below would show.
  request(peer.get(), true, Rect(0, 24, 64, 48));
  ASSERT_TRUE(picture.readMessage(peer.get()));
  EXPECT_EQ(desktopPixels(&server, TestDesktop::format()), picture.pixels);
}

TEST(RfbServerPicture, AFailedUpdateSenderClosesTheConnection)
{
  ServerHarness server(64, 48);
  std::unique_ptr<RawPeer> peer = handshake(&server);
  setEncodings(peer.get(), {0});
  // Set after the handshake, so that the failure hits the update and not the connection's start.
  server.desktop()->failCopies = true;
  request(peer.get(), false, Rect(0, 0, 64, 48));
  EXPECT_TRUE(peer->closedByServer());
}

TEST(RfbServerPicture, FrozenVideoAreaWaitsUntilTheFreezeEnds)
{
  ServerHarness server(64, 48);
  std::unique_ptr<RawPeer> peer = handshake(&server);
  setEncodings(peer.get(), {0, -223});
  Picture picture(4, 64, 48);
  request(peer.get(), false, Rect(0, 0, 64, 48));
  ASSERT_TRUE(picture.readMessage(peer.get()));

  peer->send(std::string("\x98\x01", 2)); // freeze
  const Rect video(0, 0, 32, 16);
  server.desktop()->noise(video, 3);
  server.desktop()->commitVideo(video);
  // An incremental request waits while there is nothing to send. This change outside the video
  // area gives the server something to answer with.
  server.desktop()->fill(Rect(40, 40, 48, 48), 0x0000FF00);
  server.desktop()->commit(Rect(40, 40, 48, 48));
  // The first answer covered the video area, so its rectangles must not be counted below.
  picture.rects.clear();
  request(peer.get(), true, Rect(0, 0, 64, 48));
  ASSERT_TRUE(picture.readMessage(peer.get()));
  for (const Rect &r : picture.rects) {
    EXPECT_FALSE(r.intersects(&video)) << "frozen video area sent";
  }

  peer->send(std::string("\x98\x00", 2)); // thaw
  server.desktop()->fill(Rect(40, 0, 48, 8), 0x000000FF);
  server.desktop()->commit(Rect(40, 0, 48, 8));
  request(peer.get(), true, Rect(0, 0, 64, 48));
  ASSERT_TRUE(picture.readMessage(peer.get()));
  // The video noise was committed during the freeze and not again since, so the pictures match
  // only if the server kept it for later.
  EXPECT_EQ(desktopPixels(&server, TestDesktop::format()), picture.pixels);
}

namespace {

// Reads one FramebufferUpdate of Tight and cached rectangles without drawing it: the headers
// (rectangle and encoding) are kept, the Tight data is skipped by its own lengths.
bool readTightUpdate(RawPeer *peer, int bytesPerTpixel,
                     std::vector<std::pair<Rect, int32_t>> *out)
{
  // Reads Tight's compact length: seven bits per byte, low bits first, with the top bit saying
  // that another byte follows. The third byte gives all eight bits. The length 300 is 0xAC 0x02,
  // that is 44 + (2 << 7).
  auto compactLength = [&] {
    size_t length = 0;
    for (int i = 0; i < 3; i++) {
      int b = peer->readU8();
      if (b < 0) {
        return static_cast<size_t>(0);
      }
      length |= static_cast<size_t>(i < 2 ? b & 0x7F : b) << (7 * i);
      if (i < 2 && (b & 0x80) == 0) {
        break;
      }
    }
    return length;
  };
  int type = peer->readU8();
  while (type == 1) { // a colour map first
    // After the type byte come one byte of padding, the first colour and the count, two bytes
    // each, then 256 entries of three 16-bit values.
    peer->read(5 + 256 * 6);
    type = peer->readU8();
  }
  if (type != 0) {
    return false;
  }
  peer->readU8();
  int count = peer->readU16();
  for (int i = 0; i < count; i++) {
    int x = peer->readU16(), y = peer->readU16(), w = peer->readU16(), h = peer->readU16();
    int32_t encoding = static_cast<int32_t>(peer->readU32());
    out->push_back(std::make_pair(Rect(x, y, x + w, y + h), encoding));
    // A cached rectangle carries four bytes and no pixels.
    if (encoding == 100) {
      peer->readU32();
      continue;
    }
    if (encoding != 7) {
      continue; // pseudo-rectangles without data here
    }
    peer->readU32(); // slot
    int control = peer->readU8();
    int kind = control >> 4;
    // Kind 8 is a fill with a single pixel and kind 9 a JPEG image behind its compact length.
    // Other kinds are basic compression, whose length has to be worked out first.
    if (kind == 8) {
      peer->read(static_cast<size_t>(bytesPerTpixel));
      continue;
    }
    if (kind == 9) {
      peer->read(compactLength());
      continue;
    }
    size_t length = static_cast<size_t>(w) * h * bytesPerTpixel;
    // This bit announces a filter byte. Filter 1 is a palette, sent with its colour count less
    // one. Two colours take one bit per pixel with rows padded to bytes, so 16 x 16 pixels make 32
    // bytes; more colours take a byte per pixel, here 256.
    if (control & 0x40) {
      if (peer->readU8() == 1) {
        int colours = peer->readU8() + 1;
        peer->read(static_cast<size_t>(colours) * bytesPerTpixel);
        length = colours == 2 ? static_cast<size_t>(h) * ((w + 7) / 8)
                              : static_cast<size_t>(w) * h;
      }
    }
    // Data of fewer than 12 bytes before compression is sent as it is, without a length: 3 x 1
    // pixels of 3 bytes are 9 plain bytes.
    peer->read(length < 12 ? length : compactLength());
  }
  return true;
}

// Finds the encoding of the rectangle that matches exactly. The 0 for no match differs from both 7
// and 100, so a tile that was split or not sent fails the test.
int32_t encodingAt(const std::vector<std::pair<Rect, int32_t>> &rects, const Rect &r)
{
  for (const auto &item : rects) {
    if (item.first == r) {
      return item.second;
    }
  }
  return 0;
}

} // namespace

TEST(RfbServerPicture, CacheForgetsImagesWhenThePixelFormatChanges)
{
  ServerHarness server(64, 48);
  std::unique_ptr<RawPeer> peer = handshake(&server);
  setEncodings(peer.get(), {7, -223});
  std::vector<std::pair<Rect, int32_t>> rects;
  request(peer.get(), false, Rect(0, 0, 64, 48));
  ASSERT_TRUE(readTightUpdate(peer.get(), 3, &rects));

  // Paints the same noise, by its fixed seed, at a new place and returns how the server sent it.
  // The commit comes before the request, so one answer holds the tile.
  auto showTile = [&](const Rect &r, int bytesPerTpixel) {
    server.desktop()->noise(r, 77);
    server.desktop()->commit(r);
    rects.clear();
    request(peer.get(), true, Rect(0, 0, 64, 48));
    EXPECT_TRUE(readTightUpdate(peer.get(), bytesPerTpixel, &rects));
    return encodingAt(rects, r);
  };
  EXPECT_EQ(7, showTile(Rect(0, 0, 16, 16), 3));
  EXPECT_EQ(100, showTile(Rect(16, 0, 32, 16), 3)) << "the same image again comes from the cache";
  // 16 bits per pixel from now on: the viewer's stored images are of the old format.
  peer->send(std::string("\x00\x00\x00\x00\x10\x10\x00\x01\x00\x1f\x00\x3f\x00\x1f\x0b\x05\x00\x00"
                         "\x00\x00",
                         20));
  // The image is the same, but it must travel as Tight data again before the cache may serve it in
  // the new format. Pixels now take 2 bytes instead of 3.
  EXPECT_EQ(7, showTile(Rect(32, 0, 48, 16), 2));
  EXPECT_EQ(100, showTile(Rect(48, 0, 64, 16), 2));
}

TEST(RfbServerPicture, AViewPortShowsItsAreaAndMovesThePointer)
{
  ServerHarness server(64, 48);
  server.factory.prepare = [](TestDesktop *d) { d->noise(Rect(0, 0, 64, 48), 21); };
  Rect viewPort(8, 8, 40, 32);
  RfbServer rfbServer(L"0.0.0.0", 5900, server.manager.get(), &server.log, &viewPort);
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
  // The server's side of the connection deletes this channel; the test keeps the other end.
  rfbServer.onTunnelSocket(new SocketChannel(fds[0]), "alice");
  RawPeer peer(fds[1]);
  peer.read(12);
  peer.send("RFB 003.008\n");
  peer.read(3);
  peer.sendU8(1);
  peer.readU32();
  peer.sendU8(0);
  // ServerInit announces the size of the view port, not the desktop's 64 x 48.
  EXPECT_EQ(32, peer.readU16());
  EXPECT_EQ(24, peer.readU16());
  peer.read(16);
  peer.read(peer.readU32());

  setEncodings(&peer, {0});
  Picture picture(4, 32, 24);
  request(&peer, false, Rect(0, 0, 32, 24));
  ASSERT_TRUE(picture.readMessage(&peer));
  FrameBuffer desktop, area;
  server.desktop()->snapshot(&desktop);
  Dimension size(32, 24);
  PixelFormat pf = TestDesktop::format();
  area.setProperties(&size, &pf);
  Rect all = size.getRect();
  // The expected picture is the desktop's 32 x 24 pixels from (8, 8) on.
  area.copyFrom(&all, &desktop, 8, 8);
  EXPECT_EQ(expectedPixels(area, pf), picture.pixels);

  // With control, a pointer at (1, 2) of the view port is (9, 10) on the desktop.
  server.manager->setViewOnlyForPeer("alice", false);
  peer.send(std::string("\x05\x00\x00\x01\x00\x02", 6));
  // The request travels behind the pointer message on the same connection, so its answer shows
  // that the pointer has been handled and can be checked without waiting. It is not incremental,
  // because nothing has changed and it would wait.
  request(&peer, false, Rect(0, 0, 4, 4));
  ASSERT_TRUE(picture.readMessage(&peer));
  auto pointer = server.desktop()->pointer();
  ASSERT_EQ(1u, pointer.size());
  EXPECT_EQ(std::make_pair(9, 10), pointer[0]);
}
