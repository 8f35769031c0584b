#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PeerProtocol.h"
#include "ServerHarness.h"
#include "rfb/viewer/TcpChannel.h"
#include "rfb/viewer/XServerProcess.h"

using namespace PeerProtocol;

namespace {

const int WIDTH = 96;
const int HEIGHT = 72;

// A temporary folder, removed with what it holds.
class TempFolder
{
public:
  TempFolder()
  {
    char pattern[] = "/tmp/velmar-gvnc-XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
      m_path = pattern;
    }
  }
  ~TempFolder()
  {
    if (!m_path.empty()) {
      std::remove(file("capture.bmp").c_str());
      rmdir(m_path.c_str());
    }
  }
  std::string file(const char *name) const { return m_path + "/" + name; }

private:
  std::string m_path;
};

uint32_t le(const std::string &b, size_t at, int bytes)
{
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) {
    v = v << 8 | static_cast<uint8_t>(b[at + i]);
  }
  return v;
}

// The pixels (0x00RRGGBB, rows top to bottom) of an uncompressed 24- or 32-bit BMP file;
// empty when the file is not one.
std::vector<uint32_t> readBmp(const std::string &path, int *width, int *height)
{
  std::ifstream in(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 54 || b.compare(0, 2, "BM") != 0 || le(b, 30, 4) != 0) {
    return {};
  }
  uint32_t offset = le(b, 10, 4);
  int w = static_cast<int32_t>(le(b, 18, 4));
  int h = static_cast<int32_t>(le(b, 22, 4));
  int bits = static_cast<int>(le(b, 28, 2));
  bool bottomUp = h > 0;
  h = std::abs(h);
  if (w <= 0 || (bits != 24 && bits != 32)) {
    return {};
  }
  size_t stride = (static_cast<size_t>(w) * bits / 8 + 3) & ~static_cast<size_t>(3);
  if (b.size() < offset + stride * h) {
    return {};
  }
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; y++) {
    size_t row = offset + stride * (bottomUp ? h - 1 - y : y);
    for (int x = 0; x < w; x++) {
      pixels[static_cast<size_t>(y) * w + x] = le(b, row + static_cast<size_t>(x) * bits / 8, 3);
    }
  }
  *width = w;
  *height = h;
  return pixels;
}

} // namespace

// gtk-vnc's capture tool asks once for the whole screen and saves what that first answer
// holds: the answer must be the picture itself, for the first viewer and for one that joins
// a desktop that is already shown.
TEST(RfbServerGvncCapture, SavesThePixelExactPictureAtOnce)
{
  for (bool desktopShownAlready : {false, true}) {
    SCOPED_TRACE(desktopShownAlready ? "desktop shown to another viewer" : "first viewer");
    auto prepare = [](TestDesktop *d) {
      d->pattern(Rect(0, 0, WIDTH, 24), 1, 2);
      d->pattern(Rect(0, 24, 48, HEIGHT), 2, 3);
      d->noise(Rect(48, 24, WIDTH, HEIGHT), 4);
    };
    ServerHarness server(WIDTH, HEIGHT);
    server.factory.prepare = prepare;
    std::unique_ptr<RawPeer> other;
    if (desktopShownAlready) {
      other = handshake(&server, "bob");
      ASSERT_TRUE(answersRequests(other.get()));
    }
    TempFolder folder;
    const std::string image = folder.file("capture.bmp");
    TcpListener listener;
    ChildProcess capture;
    // The tool names a display: its port is 5900 + display.
    ASSERT_TRUE(capture.start({"gvnccapture", "-q",
                               "127.0.0.1:" + std::to_string(listener.port() - 5900), image}));
    int fd = listener.accept(10000);
    ASSERT_GE(fd, 0) << "gvnccapture did not connect";
    server.accept(new TcpChannel(fd), "alice");
    ASSERT_EQ(0, capture.waitForExit(15000)) << "gvnccapture did not save the picture";

    int width = 0, height = 0;
    std::vector<uint32_t> saved = readBmp(image, &width, &height);
    ASSERT_EQ(WIDTH, width);
    ASSERT_EQ(HEIGHT, height);
    // The served desktop has gone with its last viewer: the same drawing, made again.
    TestDesktop expected(nullptr, WIDTH, HEIGHT);
    prepare(&expected);
    FrameBuffer desktop;
    expected.snapshot(&desktop);
    int differing = 0;
    for (int y = 0; y < HEIGHT; y++) {
      const uint32_t *row = static_cast<const uint32_t *>(desktop.pixelPointer(0, y));
      for (int x = 0; x < WIDTH; x++) {
        differing += (row[x] & 0xFFFFFF) != saved[static_cast<size_t>(y) * WIDTH + x];
      }
    }
    EXPECT_EQ(0, differing) << "pixels differ";
  }
}
