// Decode throughput of the viewer's decoders beside libvncclient, on the same FramebufferUpdate
// streams recorded from libvncserver: one 1920x1080 desktop-like frame and one photograph in
// Raw, Hextile, ZRLE, Tight and Tight with JPEG. Both sides read the update from the same kind
// of source, a memory file, through their own buffered socket reading (libvncclient's 8 KiB
// buffer, the viewer's read-ahead stream), and keep their decoders, buffers and frame buffers
// across rounds; each round starts new zlib streams (as a new connection would). One untimed
// round is done before timing starts.
//
// zlib checks an adler32 sum over everything libvncclient inflates; the viewer inflates raw
// and skips it (the sum is only checked at a stream's end, which a connection never reaches).
// The rows velmar+adler32 add that sum over as many bytes as libvncclient inflated, so that
// the two can also be compared doing the same work.
#include "bench/LibVncClientPlayer.h"
#include "bench/StreamRecorder.h"
#include "rfb/common/ByteArrayInputStream.h"
#include "rfb/common/DataInputStream.h"
#include "rfb/common/EncodingDefs.h"
#include "rfb/common/Exception.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/LogWriter.h"
#include "rfb/viewer/HexTileDecoder.h"
#include "rfb/viewer/RawDecoder.h"
#include "rfb/viewer/ReadAheadStream.h"
#include "rfb/viewer/TightDecoder.h"
#include "rfb/viewer/ZrleDecoder.h"

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <map>
#include <regex>
#include <memory>
#include <string>

namespace {

const int WIDTH = 1920;
const int HEIGHT = 1080;

PixelFormat formatOf(const RecordedUpdate &u)
{
  const uint8_t *p = u.pixelFormat;
  PixelFormat pf;
  pf.bitsPerPixel = p[0];
  pf.colorDepth = p[1];
  pf.bigEndianFlag = p[2];
  pf.redMax = p[4] << 8 | p[5];
  pf.greenMax = p[6] << 8 | p[7];
  pf.blueMax = p[8] << 8 | p[9];
  pf.redShift = p[10];
  pf.greenShift = p[11];
  pf.blueShift = p[12];
  return pf;
}

// A memory file holding one update, read like a socket.
class MemoryFile : public InputStream
{
public:
  explicit MemoryFile(const std::vector<uint8_t> &bytes) : m_fd(memfd_create("update", 0))
  {
    if (m_fd < 0 || pwrite(m_fd, bytes.data(), bytes.size(), 0) !=
                      static_cast<ssize_t>(bytes.size())) {
      perror("memory file");
      exit(1);
    }
  }
  ~MemoryFile() override { close(m_fd); }
  void rewind() { lseek(m_fd, 0, SEEK_SET); }
  ptrdiff_t read(void *buffer, size_t length) override
  {
    ssize_t n = ::read(m_fd, buffer, length);
    return n > 0 ? n : -1;
  }

private:
  int m_fd;
};

// The viewer, reading as its core does (read-ahead over the connection), with its decoders
// and frame buffers kept across rounds and its zlib streams restarted each round.
class VelmarSide
{
public:
  explicit VelmarSide(const RecordedUpdate &u)
    : m_file(u.bytes), m_readAhead(&m_file), m_input(&m_readAhead), m_log(nullptr),
      m_raw(&m_log), m_hextile(&m_log), m_zrle(&m_log), m_tight(&m_log)
  {
    PixelFormat pf = formatOf(u);
    Dimension dim(u.width, u.height);
    m_shown.setProperties(&dim, &pf);
    m_decoding.setProperties(&dim, &pf);
    m_decoders[EncodingDefs::RAW] = &m_raw;
    m_decoders[EncodingDefs::HEXTILE] = &m_hextile;
    m_decoders[EncodingDefs::TIGHT] = &m_tight;
    m_decoders[EncodingDefs::ZRLE] = &m_zrle;
  }
  bool decode()
  {
    m_zrle.resetStream();
    m_tight.resetStreams();
    m_file.rewind();
    try {
      if (m_input.readUInt8() != 0) {
        return false;
      }
      m_input.readUInt8();
      int count = m_input.readUInt16();
      for (int i = 0; i < count; i++) {
        Rect rect;
        rect.left = m_input.readUInt16();
        rect.top = m_input.readUInt16();
        rect.setWidth(m_input.readUInt16());
        rect.setHeight(m_input.readUInt16());
        int32_t encoding = m_input.readInt32();
        auto decoder = m_decoders.find(encoding);
        if (decoder == m_decoders.end()) {
          return false;
        }
        decoder->second->process(&m_input, &m_shown, &m_decoding, &rect, &m_lock, nullptr);
      }
    } catch (const Exception &) {
      return false;
    }
    return true;
  }
  const uint8_t *pixels() const { return static_cast<const uint8_t *>(m_shown.getBuffer()); }

private:
  MemoryFile m_file;
  ReadAheadStream m_readAhead;
  DataInputStream m_input;
  LogWriter m_log;
  RawDecoder m_raw;
  HexTileDecoder m_hextile;
  ZrleDecoder m_zrle;
  TightDecoder m_tight;
  std::map<int32_t, DecoderOfRectangle *> m_decoders;
  FrameBuffer m_shown;
  FrameBuffer m_decoding;
  LocalMutex m_lock;
};

// The viewer, plus the adler32 sum that zlib computes for libvncclient over the same number
// of inflated bytes.
class VelmarAdlerSide : public VelmarSide
{
public:
  explicit VelmarAdlerSide(const RecordedUpdate &u) : VelmarSide(u)
  {
    LibVncClientPlayer libvnc(u.width, u.height, u.pixelFormat);
    libvnc.load(u.bytes);
    libvnc.decode();
    m_inflated.assign(libvnc.inflatedBytes(), 0x5A);
  }
  bool decode()
  {
    bool ok = VelmarSide::decode();
    benchmark::DoNotOptimize(adler32(1, m_inflated.data(), static_cast<uInt>(m_inflated.size())));
    return ok;
  }

private:
  std::vector<uint8_t> m_inflated;
};

class LibVncClientSide : public LibVncClientPlayer
{
public:
  explicit LibVncClientSide(const RecordedUpdate &u)
    : LibVncClientPlayer(u.width, u.height, u.pixelFormat)
  {
    load(u.bytes);
  }
};

// Equal colour bits in every pixel (the padding byte of a 32-bit pixel is no colour); for
// lossy streams every colour byte within a small tolerance, since two JPEG decoders may round
// differently.
bool sameColours(const RecordedUpdate &u, const uint8_t *a, const uint8_t *b, int tolerance)
{
  PixelFormat pf = formatOf(u);
  uint32_t mask = static_cast<uint32_t>(pf.redMax) << pf.redShift |
                  static_cast<uint32_t>(pf.greenMax) << pf.greenShift |
                  static_cast<uint32_t>(pf.blueMax) << pf.blueShift;
  size_t pixels = static_cast<size_t>(u.width) * u.height;
  for (size_t i = 0; i < pixels; i++) {
    uint32_t va;
    uint32_t vb;
    memcpy(&va, a + i * 4, 4);
    memcpy(&vb, b + i * 4, 4);
    va &= mask;
    vb &= mask;
    for (int shift = 0; shift < 32; shift += 8) {
      int d = static_cast<int>((va >> shift) & 0xFF) - static_cast<int>((vb >> shift) & 0xFF);
      if (d > tolerance || d < -tolerance) {
        return false;
      }
    }
  }
  return true;
}

// One timed decode of the update; a function of its own so that instruction counters
// (callgrind's --toggle-collect) can tell the timed rounds from the set-up and the first round.
template <class Side>
__attribute__((noinline)) bool decodeRound(Side *side)
{
  return side->decode();
}

template <class Side>
void runDecode(benchmark::State &state, const RecordedUpdate *update)
{
  Side side(*update);
  if (!side.decode()) {  // untimed round: warms buffers and checks the stream
    state.SkipWithError("decoding failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(decodeRound(&side));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(update->width) *
                          update->height * 4);
}

}

int main(int argc, char **argv)
{
  // Freed memory stays with the process, so that a new round does not pay for fresh pages.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);

  struct Stream { const char *name; FrameKind kind; std::vector<int32_t> encodings; bool lossless; };
  const Stream streams[] = {
    {"desktop/Raw", FrameKind::Desktop, {0}, true},
    {"desktop/Hextile", FrameKind::Desktop, {5}, true},
    {"desktop/ZRLE", FrameKind::Desktop, {16}, true},
    {"desktop/Tight", FrameKind::Desktop, {7}, true},
    {"desktop/TightJPEG", FrameKind::Desktop, {7, -23}, false},
    {"photo/Raw", FrameKind::Photo, {0}, true},
    {"photo/Hextile", FrameKind::Photo, {5}, true},
    {"photo/ZRLE", FrameKind::Photo, {16}, true},
    {"photo/Tight", FrameKind::Photo, {7}, true},
    {"photo/TightJPEG", FrameKind::Photo, {7, -27}, false},
  };
  // Streams that no benchmark of the filter decodes are not recorded.
  std::regex filter(".");
  for (int i = 1; i < argc; i++) {
    const char *option = "--benchmark_filter=";
    if (strncmp(argv[i], option, strlen(option)) == 0) {
      filter = std::regex(argv[i] + strlen(option));
    }
  }
  static std::vector<std::unique_ptr<RecordedUpdate>> updates;
  for (const Stream &s : streams) {
    bool wanted = false;
    for (const char *side : {"velmar/", "velmar+adler32/", "libvncclient/"}) {
      wanted = wanted || std::regex_search(std::string(side) + s.name, filter);
    }
    if (!wanted) {
      continue;
    }
    updates.emplace_back(new RecordedUpdate(recordUpdate(s.kind, WIDTH, HEIGHT, s.encodings)));
    const RecordedUpdate *u = updates.back().get();
    // Both sides must paint the same picture before their speeds mean anything.
    VelmarSide velmar(*u);
    LibVncClientSide libvnc(*u);
    bool velmarOk = velmar.decode();
    bool libvncOk = libvnc.decode();
    bool ok = !u->bytes.empty() && velmarOk && libvncOk;
    if (!ok) {
      fprintf(stderr, "%zu bytes, velmar %d, libvncclient %d\n", u->bytes.size(), velmarOk,
              libvncOk);
    }
    // A lossless stream must give back the served frame.
    if (ok && s.lossless && !sameColours(*u, libvnc.pixels(), u->frame.data(), 0)) {
      fprintf(stderr, "stream %s: libvncclient does not give back the frame\n", s.name);
      ok = false;
    }
    if (ok && !sameColours(*u, velmar.pixels(), libvnc.pixels(), s.lossless ? 0 : 8)) {
      ok = false;
    }
    if (!ok) {
      fprintf(stderr, "stream %s: the decoders disagree or failed\n", s.name);
      return 1;
    }
    benchmark::RegisterBenchmark((std::string("velmar/") + s.name).c_str(),
                                 runDecode<VelmarSide>, u)->Unit(benchmark::kMillisecond);
    if (libvnc.inflatedBytes() > 0) {
      benchmark::RegisterBenchmark((std::string("velmar+adler32/") + s.name).c_str(),
                                   runDecode<VelmarAdlerSide>, u)
        ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark((std::string("libvncclient/") + s.name).c_str(),
                                 runDecode<LibVncClientSide>, u)->Unit(benchmark::kMillisecond);
    fprintf(stderr, "%s: %zu bytes, libvncclient inflates %llu\n", s.name, u->bytes.size(),
            static_cast<unsigned long long>(libvnc.inflatedBytes()));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
