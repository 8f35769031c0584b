// Encode time and bytes on the wire of velmar's Tight, ZRLE and Hextile encoders beside
// libvncserver's on identical 1920 x 1080 frames: desktop text, the strip uncovered by a
// three-line scroll, and a photograph (bench/PhotoFrame.h). Both servers get the same
// encodings message (Tight at compression level 6, with JPEG quality 8 for tight_jpeg) and
// write whole FramebufferUpdate messages into the same sink, a socket drained by another
// thread. Before anything is timed, each side's first update is decoded by libvncclient and
// compared with the frame (lossless encodings exactly, JPEG by its PSNR); that round also warms
// both sides up. Run: build with -DVELMAR_BENCH=ON, then bin/rfb_encode_bench (counters: bytes
// of that first update; psnr in dB for JPEG).

#include <benchmark/benchmark.h>

#include <rfb/rfb.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/LibVncClientPlayer.h"
#include "bench/PhotoFrame.h"
#include "rfb/common/EncodingDefs.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/PixelConverter.h"
#include "rfb/common/RfbOutputGate.h"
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
  std::vector<uint8_t> photo;
  if (frame == PHOTO) {
    photo = loadPhotoRgb(WIDTH, HEIGHT);
  }
  for (int y = 0; y < HEIGHT; y++) {
    for (int x = 0; x < WIDTH; x++) {
      uint32_t p;
      if (frame == PHOTO) {
        const uint8_t *rgb = &photo[(static_cast<size_t>(y) * WIDTH + x) * 3];
        p = static_cast<uint32_t>(rgb[0]) << 16 | rgb[1] << 8 | rgb[2];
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
  static std::vector<uint32_t> frames[3];
  if (frames[f].empty()) {
    frames[f] = makeFrame(f == SCROLL_STRIP ? DESKTOP_TEXT : f);
  }
  return frames[f];
}

Rect areaOf(Frame f)
{
  return f == SCROLL_STRIP ? Rect(0, HEIGHT - SCROLL_ROWS, WIDTH, HEIGHT) : Rect(0, 0, WIDTH, HEIGHT);
}

// The encodings that a client asks for, the same for both servers.
std::vector<int32_t> encodingsOf(Kind kind)
{
  switch (kind) {
  case TIGHT: return {EncodingDefs::TIGHT, -256 + 6};
  case TIGHT_JPEG: return {EncodingDefs::TIGHT, -256 + 6, -32 + 8};
  case ZRLE: return {EncodingDefs::ZRLE};
  default: return {EncodingDefs::HEXTILE};
  }
}

// The pixel format of the frames, as ServerInit sends it.
const uint8_t WIRE_FORMAT[16] = {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0};

// One end of a socket pair; a thread drains the other end, counting the bytes and, while
// capturing, keeping them.
class DrainedSocket
{
public:
  DrainedSocket()
  {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      perror("socketpair");
      exit(1);
    }
    m_near = fds[0];
    m_far = fds[1];
    m_drain = std::thread([this] {
      std::vector<char> buf(1 << 16);
      for (;;) {
        ssize_t n = read(m_far, buf.data(), buf.size());
        if (n <= 0) {
          break;
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        m_received += static_cast<uint64_t>(n);
        if (m_capturing) {
          m_captured.insert(m_captured.end(), buf.data(), buf.data() + n);
        }
      }
    });
  }
  ~DrainedSocket()
  {
    shutdown(m_far, SHUT_RDWR);
    m_drain.join();
    close(m_far);
    close(m_near);
  }
  // The end that the server writes to (and reads client messages from).
  int nearEnd() const { return m_near; }
  // Plays a client message to the server.
  void sendToServer(const std::vector<uint8_t> &bytes)
  {
    if (write(m_far, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      perror("client message");
      exit(1);
    }
  }
  // Waits until everything written so far has arrived; the bytes captured since the last
  // call, and capturing goes on as asked.
  std::vector<uint8_t> settle(bool captureNext)
  {
    uint64_t last = ~0ull;
    for (;;) {
      int queued = 0;
      ioctl(m_near, SIOCOUTQ, &queued);
      uint64_t received;
      {
        std::lock_guard<std::mutex> guard(m_mutex);
        received = m_received;
      }
      if (queued == 0 && received == last) {
        break;
      }
      last = received;
      poll(nullptr, 0, 20);
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<uint8_t> captured;
    captured.swap(m_captured);
    m_capturing = captureNext;
    return captured;
  }

private:
  int m_near;
  int m_far;
  std::thread m_drain;
  std::mutex m_mutex;
  uint64_t m_received = 0;
  bool m_capturing = false;
  std::vector<uint8_t> m_captured;
};

// velmar's server writes through its output gate into the socket.
class SocketStream : public OutputStream
{
public:
  explicit SocketStream(int fd) : m_fd(fd) {}
  ptrdiff_t write(const void *buffer, size_t length) override
  {
    ssize_t n = ::write(m_fd, buffer, length);
    return n > 0 ? n : -1;
  }

private:
  int m_fd;
};

// Decodes the first update with libvncclient and compares it with the frame; false when it
// is not the frame (exactly for lossless kinds; JPEG at a PSNR of at least 30 dB).
bool verify(benchmark::State &state, Kind kind, Frame f, const std::vector<uint8_t> &update)
{
  LibVncClientPlayer player(WIDTH, HEIGHT, WIRE_FORMAT);
  player.load(update);
  if (!player.decode()) {
    state.SkipWithError("libvncclient cannot decode the update");
    return false;
  }
  const uint32_t *decoded = reinterpret_cast<const uint32_t *>(player.pixels());
  const std::vector<uint32_t> &pixels = frame(f);
  Rect a = areaOf(f);
  double squares = 0;
  uint64_t differing = 0;
  for (int y = a.top; y < a.bottom; y++) {
    for (int x = a.left; x < a.right; x++) {
      size_t i = static_cast<size_t>(y) * WIDTH + x;
      uint32_t p = pixels[i] & 0xFFFFFF;
      uint32_t q = decoded[i] & 0xFFFFFF;
      if (p != q) {
        differing++;
      }
      for (int shift = 0; shift < 24; shift += 8) {
        double d = static_cast<double>((p >> shift) & 0xFF) - ((q >> shift) & 0xFF);
        squares += d * d;
      }
    }
  }
  state.counters["bytes"] = static_cast<double>(update.size());
  if (kind != TIGHT_JPEG) {
    if (differing != 0) {
      state.SkipWithError("the decoded update differs from the frame");
      return false;
    }
    return true;
  }
  double mse = squares / (3.0 * a.getWidth() * a.getHeight());
  double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  state.counters["psnr"] = psnr;
  if (psnr < 30) {
    state.SkipWithError("the JPEG update is too far from the frame");
    return false;
  }
  return true;
}

// velmar's encoder writing through its output gate into the drained socket.
class VelmarServer
{
public:
  VelmarServer(Frame f, Kind kind) : m_stream(m_socket.nearEnd()), m_out(&m_stream)
  {
    Dimension d(WIDTH, HEIGHT);
    PixelFormat pf; // 32 bits, depth 24, red at 16: the frames' layout
    m_fb.setProperties(&d, &pf);
    memcpy(m_fb.getBuffer(), frame(f).data(), m_fb.getBufferSize());
    m_converter.setPixelFormats(&pf, &pf);
    m_options.setEncodings(encodingsOf(kind));
    switch (kind) {
    case TIGHT:
    case TIGHT_JPEG: m_encoder.reset(new TightEncoder(&m_converter, &m_out)); break;
    case ZRLE: m_encoder.reset(new ZrleEncoder(&m_converter, &m_out)); break;
    default: m_encoder.reset(new HextileEncoder(&m_converter, &m_out)); break;
    }
    Rect area = areaOf(f);
    m_encoder->splitForEncoding(&area, &m_pieces, &m_fb, &m_options);
  }
  DrainedSocket &socket() { return m_socket; }
  // One update as the update sender writes it, ended by a LastRect marker; Tight without the
  // image-cache slot of velmar's own viewers.
  void encodeUpdate()
  {
    m_out.writeUInt8(0);
    m_out.writeUInt8(0);
    m_out.writeUInt16(0xFFFF);
    for (const Rect &r : m_pieces) {
      m_out.writeUInt16(static_cast<uint16_t>(r.left));
      m_out.writeUInt16(static_cast<uint16_t>(r.top));
      m_out.writeUInt16(static_cast<uint16_t>(r.getWidth()));
      m_out.writeUInt16(static_cast<uint16_t>(r.getHeight()));
      m_out.writeInt32(m_encoder->getCode());
      m_encoder->encodeRectangle(&r, &m_fb, &m_options);
    }
    m_out.writeUInt64(0);
    m_out.writeInt32(EncodingDefs::LAST_RECT);
    m_out.flush();
  }

private:
  DrainedSocket m_socket;
  SocketStream m_stream;
  RfbOutputGate m_out;
  FrameBuffer m_fb;
  PixelConverter m_converter;
  EncodeOptions m_options;
  std::unique_ptr<Encoder> m_encoder;
  std::vector<Rect> m_pieces;
};

// The timed rounds, functions of their own so that instruction counters (callgrind's
// --toggle-collect) can tell them from the set-up and the first round.
__attribute__((noinline)) void velmarRound(VelmarServer *server)
{
  server->encodeUpdate();
}

void velmarEncode(benchmark::State &state, Kind kind, Frame f)
{
  VelmarServer server(f, kind);
  server.socket().settle(true);
  server.encodeUpdate();
  if (!verify(state, kind, f, server.socket().settle(false))) {
    return;
  }
  for (auto _ : state) {
    velmarRound(&server);
  }
  server.socket().settle(false);
}

// One libvncserver client writing into the drained socket.
class LibVncServerClient
{
public:
  LibVncServerClient(Frame f, Kind kind)
  {
    rfbLogEnable(0);
    int argc = 0;
    m_frame = frame(f);
    m_screen = rfbGetScreen(&argc, nullptr, WIDTH, HEIGHT, 8, 3, 4);
    m_screen->frameBuffer = reinterpret_cast<char *>(m_frame.data());
    m_screen->serverFormat.redShift = 16;
    m_screen->serverFormat.greenShift = 8;
    m_screen->serverFormat.blueShift = 0;
    // Depth 24 like velmar's format: both send Tight pixels as three bytes.
    m_screen->serverFormat.depth = 24;
    // libvncserver closes its own copy of the socket.
    m_client = rfbNewClient(m_screen, dup(m_socket.nearEnd()));
    m_client->format = m_screen->serverFormat;
    rfbSetTranslateFunction(m_client);
    // The handshake is over; the encodings come as a client sends them, so that libvncserver
    // sets its levels itself.
    m_client->state = rfbClientRec::RFB_NORMAL;
    std::vector<int32_t> encodings = encodingsOf(kind);
    std::vector<uint8_t> message = {2, 0, 0, static_cast<uint8_t>(encodings.size())};
    for (int32_t e : encodings) {
      for (int shift = 24; shift >= 0; shift -= 8) {
        message.push_back(static_cast<uint8_t>(static_cast<uint32_t>(e) >> shift));
      }
    }
    m_socket.sendToServer(message);
    rfbProcessClientMessage(m_client);
  }
  ~LibVncServerClient() { rfbScreenCleanup(m_screen); }
  rfbClientPtr client() { return m_client; }
  DrainedSocket &socket() { return m_socket; }
  // One update with a LastRect marker at its end; false when libvncserver failed.
  bool encodeUpdate(Kind kind, const Rect &a)
  {
    rfbClientPtr cl = m_client;
    const char header[4] = {0, 0, '\xFF', '\xFF'};
    memcpy(cl->updateBuf + cl->ublen, header, 4);
    cl->ublen += 4;
    bool ok;
    switch (kind) {
    case TIGHT:
    case TIGHT_JPEG: ok = rfbSendRectEncodingTight(cl, a.left, a.top, a.getWidth(), a.getHeight()); break;
    case ZRLE: ok = rfbSendRectEncodingZRLE(cl, a.left, a.top, a.getWidth(), a.getHeight()); break;
    default: ok = rfbSendRectEncodingHextile(cl, a.left, a.top, a.getWidth(), a.getHeight()); break;
    }
    return ok && rfbSendLastRectMarker(cl) && rfbSendUpdateBuf(cl);
  }

private:
  std::vector<uint32_t> m_frame;
  DrainedSocket m_socket;
  rfbScreenInfoPtr m_screen;
  rfbClientPtr m_client;
};

__attribute__((noinline)) bool libvncRound(LibVncServerClient *server, Kind kind, const Rect &a)
{
  return server->encodeUpdate(kind, a);
}

void libvncEncode(benchmark::State &state, Kind kind, Frame f)
{
  LibVncServerClient server(f, kind);
  rfbClientPtr cl = server.client();
  if (kind == TIGHT_JPEG ? cl->turboQualityLevel < 0 : cl->turboQualityLevel >= 0) {
    state.SkipWithError("libvncserver did not take the JPEG quality as asked");
    return;
  }
  Rect a = areaOf(f);
  server.socket().settle(true);
  if (!server.encodeUpdate(kind, a)) {
    state.SkipWithError("libvncserver failed to encode");
    return;
  }
  if (!verify(state, kind, f, server.socket().settle(false))) {
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(libvncRound(&server, kind, a));
  }
  server.socket().settle(false);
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
