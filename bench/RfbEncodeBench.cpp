// Encode time and bytes on the wire of velmar's Tight, ZRLE and Hextile encoders beside
// libvncserver's on identical 1920 x 1080 frames: desktop text, the strip uncovered by a
// three-line scroll, and a photo-like frame. Run: build with -DVELMAR_BENCH=ON, then
// bin/rfb_encode_bench (counters: bytes per frame).

#include <benchmark/benchmark.h>

#include <rfb/rfb.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "rfb/common/DataOutputStream.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/PixelConverter.h"
#include "rfb/server/EncodeOptions.h"
#include "rfb/server/HextileEncoder.h"
#include "rfb/server/TightEncoder.h"
#include "rfb/server/ZrleEncoder.h"

namespace {

const int WIDTH = 1920;
const int HEIGHT = 1080;
const int SCROLL_ROWS = 48;

enum Frame { DESKTOP_TEXT = 0, SCROLL_STRIP = 1, PHOTO = 2 };
enum Kind { TIGHT = 0, ZRLE = 1, HEXTILE = 2, TIGHT_JPEG = 3 };

// 0x00RRGGBB pixels, red at 16: the same bytes for both servers.
std::vector<uint32_t> makeFrame(Frame frame)
{
  std::vector<uint32_t> pixels(static_cast<size_t>(WIDTH) * HEIGHT);
  uint32_t state = 12345;
  for (int y = 0; y < HEIGHT; y++) {
    for (int x = 0; x < WIDTH; x++) {
      uint32_t p;
      if (frame == PHOTO) {
        state = state * 1664525u + 1013904223u;
        int noise = static_cast<int>((state >> 24) & 0x0F);
        p = ((((x * 255) / WIDTH + noise) & 0xFF) << 16) |
            ((((y * 255) / HEIGHT + noise) & 0xFF) << 8) | (((x + y) / 16 + noise) & 0xFF);
      } else {
        // Windows with title bars and lines of text on a plain background.
        bool window = (x / 480) % 2 == (y / 360) % 2;
        bool title = window && y % 360 < 24;
        bool glyph = window && !title && y % 18 < 12 && (x * 7 + (y / 18) * 13) % 10 < 3 &&
                     (x / 6 + y / 18) % 9 != 0;
        p = title ? 0x003050A0 : (glyph ? 0x00202020 : (window ? 0x00F8F8F8 : 0x00407080));
      }
      pixels[static_cast<size_t>(y) * WIDTH + x] = p;
    }
  }
  return pixels;
}

const std::vector<uint32_t> &frame(Frame f)
{
  static std::vector<uint32_t> frames[3] = {makeFrame(DESKTOP_TEXT), makeFrame(DESKTOP_TEXT),
                                            makeFrame(PHOTO)};
  return frames[f];
}

Rect areaOf(Frame f)
{
  return f == SCROLL_STRIP ? Rect(0, HEIGHT - SCROLL_ROWS, WIDTH, HEIGHT) : Rect(0, 0, WIDTH, HEIGHT);
}

class CountingStream : public OutputStream
{
public:
  ptrdiff_t write(const void *, size_t length) override
  {
    count += length;
    return static_cast<ptrdiff_t>(length);
  }
  uint64_t count = 0;
};

void velmarEncode(benchmark::State &state, Kind kind, Frame f)
{
  FrameBuffer fb;
  Dimension d(WIDTH, HEIGHT);
  PixelFormat pf;
  pf.bitsPerPixel = 32;
  pf.colorDepth = 24;
  pf.redMax = pf.greenMax = pf.blueMax = 255;
  pf.redShift = 16;
  pf.greenShift = 8;
  pf.blueShift = 0;
  fb.setProperties(&d, &pf);
  memcpy(fb.getBuffer(), frame(f).data(), fb.getBufferSize());
  PixelConverter converter;
  converter.setPixelFormats(&pf, &pf);
  CountingStream counter;
  DataOutputStream out(&counter);
  std::unique_ptr<Encoder> encoder;
  EncodeOptions options;
  switch (kind) {
  case TIGHT: encoder.reset(new TightEncoder(&converter, &out)); options.setEncodings({7}); break;
  case TIGHT_JPEG:
    encoder.reset(new TightEncoder(&converter, &out));
    options.setEncodings({7, -24});
    break;
  case ZRLE: encoder.reset(new ZrleEncoder(&converter, &out)); options.setEncodings({16}); break;
  default: encoder.reset(new HextileEncoder(&converter, &out)); options.setEncodings({5}); break;
  }
  Rect area = areaOf(f);
  std::vector<Rect> pieces;
  encoder->splitForEncoding(&area, &pieces, &fb, &options);
  uint64_t frames = 0;
  for (auto _ : state) {
    for (const Rect &r : pieces) {
      out.writeFully("header-and-slot!", kind == TIGHT || kind == TIGHT_JPEG ? 16 : 12);
      encoder->encodeRectangle(&r, &fb, &options);
    }
    frames++;
  }
  state.counters["bytes"] = static_cast<double>(counter.count) / frames;
}

// One libvncserver client whose socket is drained by a thread that counts the bytes.
class LibVncServerClient
{
public:
  explicit LibVncServerClient(Frame f)
  {
    rfbLogEnable(0);
    int argc = 0;
    m_frame = frame(f);
    m_screen = rfbGetScreen(&argc, nullptr, WIDTH, HEIGHT, 8, 3, 4);
    m_screen->frameBuffer = reinterpret_cast<char *>(m_frame.data());
    m_screen->serverFormat.redShift = 16;
    m_screen->serverFormat.greenShift = 8;
    m_screen->serverFormat.blueShift = 0;
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    m_peer = fds[1];
    m_drain = std::thread([this] {
      char buf[1 << 16];
      for (;;) {
        ssize_t n = read(m_peer, buf, sizeof(buf));
        if (n <= 0) {
          break;
        }
        received += static_cast<uint64_t>(n);
      }
    });
    m_client = rfbNewClient(m_screen, fds[0]);
    m_client->format = m_screen->serverFormat;
    rfbSetTranslateFunction(m_client);
  }
  ~LibVncServerClient()
  {
    shutdown(m_peer, SHUT_RDWR);
    m_drain.join();
    close(m_peer);
    rfbScreenCleanup(m_screen);
  }
  rfbClientPtr client() { return m_client; }
  // The bytes of everything sent so far, once the drain has caught up.
  uint64_t settle()
  {
    rfbSendUpdateBuf(m_client);
    uint64_t last = ~0ull;
    while (received != last) {
      last = received;
      poll(nullptr, 0, 20);
    }
    return received;
  }
  std::atomic<uint64_t> received{0};

private:
  std::vector<uint32_t> m_frame;
  rfbScreenInfoPtr m_screen;
  rfbClientPtr m_client;
  int m_peer;
  std::thread m_drain;
};

void libvncEncode(benchmark::State &state, Kind kind, Frame f)
{
  LibVncServerClient server(f);
  rfbClientPtr cl = server.client();
  cl->tightCompressLevel = 6;
  cl->tightQualityLevel = kind == TIGHT_JPEG ? 8 : -1;
  Rect a = areaOf(f);
  auto encodeOnce = [&] {
    switch (kind) {
    case TIGHT:
    case TIGHT_JPEG: rfbSendRectEncodingTight(cl, a.left, a.top, a.getWidth(), a.getHeight()); break;
    case ZRLE: rfbSendRectEncodingZRLE(cl, a.left, a.top, a.getWidth(), a.getHeight()); break;
    default: rfbSendRectEncodingHextile(cl, a.left, a.top, a.getWidth(), a.getHeight()); break;
    }
    rfbSendUpdateBuf(cl);
  };
  uint64_t before = server.settle();
  uint64_t frames = 0;
  for (auto _ : state) {
    encodeOnce();
    frames++;
  }
  uint64_t after = server.settle();
  state.counters["bytes"] = static_cast<double>(after - before) / frames;
}

const char *FRAME_NAMES[] = {"desktop_text", "scroll_strip", "photo"};
const char *KIND_NAMES[] = {"tight", "zrle", "hextile", "tight_jpeg"};

int registerAll()
{
  for (int f = 0; f < 3; f++) {
    for (int k = 0; k < 4; k++) {
      std::string suffix = std::string(KIND_NAMES[k]) + "/" + FRAME_NAMES[f];
      benchmark::RegisterBenchmark(("velmar/" + suffix).c_str(),
                                   [k, f](benchmark::State &s) {
                                     velmarEncode(s, static_cast<Kind>(k), static_cast<Frame>(f));
                                   })
        ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("libvncserver/" + suffix).c_str(),
                                   [k, f](benchmark::State &s) {
                                     libvncEncode(s, static_cast<Kind>(k), static_cast<Frame>(f));
                                   })
        ->Unit(benchmark::kMillisecond);
    }
  }
  return 0;
}

const int registered = registerAll();

} // namespace

BENCHMARK_MAIN();
