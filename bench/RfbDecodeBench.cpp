// Decode throughput of the viewer's decoders beside libvncclient, on the same FramebufferUpdate
// streams recorded from libvncserver: one 1920x1080 desktop-like and one photo-like frame in
// Raw, Hextile, ZRLE, Tight and Tight with JPEG. Each run decodes one whole update with fresh
// zlib streams (as a new connection would); buffers are reused, and one untimed round is done
// before timing starts.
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
#include "rfb/viewer/TightDecoder.h"
#include "rfb/viewer/ZrleDecoder.h"

#include <benchmark/benchmark.h>
#include <rfb/rfbclient.h>

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <map>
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

// The viewer: zlib streams restarted per update, frame buffers reused.
class VelmarSide
{
public:
  explicit VelmarSide(const RecordedUpdate &u)
    : m_update(u), m_log(nullptr), m_raw(&m_log), m_hextile(&m_log), m_zrle(&m_log)
  {
    PixelFormat pf = formatOf(u);
    Dimension dim(u.width, u.height);
    m_shown.setProperties(&dim, &pf);
    m_decoding.setProperties(&dim, &pf);
  }
  bool decode()
  {
    // Like libvncclient's side, which keeps its client and buffers and restarts only its
    // zlib streams: decoders that can restart their stream are kept, the others are new.
    std::map<int32_t, DecoderOfRectangle *> decoders;
    TightDecoder tight(&m_log);
    m_zrle.resetStream();
    decoders[EncodingDefs::RAW] = &m_raw;
    decoders[EncodingDefs::HEXTILE] = &m_hextile;
    decoders[EncodingDefs::TIGHT] = &tight;
    decoders[EncodingDefs::ZRLE] = &m_zrle;
    ByteArrayInputStream bytes(m_update.bytes.data(), m_update.bytes.size());
    DataInputStream input(&bytes);
    try {
      if (input.readUInt8() != 0) {
        return false;
      }
      input.readUInt8();
      int count = input.readUInt16();
      for (int i = 0; i < count; i++) {
        Rect rect;
        rect.left = input.readUInt16();
        rect.top = input.readUInt16();
        rect.setWidth(input.readUInt16());
        rect.setHeight(input.readUInt16());
        int32_t encoding = input.readInt32();
        auto decoder = decoders.find(encoding);
        if (decoder == decoders.end()) {
          return false;
        }
        decoder->second->process(&input, &m_shown, &m_decoding, &rect, &m_lock, nullptr);
      }
    } catch (const Exception &) {
      return false;
    }
    return true;
  }
  const uint8_t *pixels() const { return static_cast<const uint8_t *>(m_shown.getBuffer()); }

private:
  const RecordedUpdate &m_update;
  LogWriter m_log;
  RawDecoder m_raw;
  HexTileDecoder m_hextile;
  ZrleDecoder m_zrle;
  FrameBuffer m_shown;
  FrameBuffer m_decoding;
  LocalMutex m_lock;
};

// libvncclient, playing the same bytes as a vncrec recording from memory.
class LibVncClientSide
{
public:
  explicit LibVncClientSide(const RecordedUpdate &u)
    : m_frame(static_cast<size_t>(u.width) * u.height * 4)
  {
    // A vncrec recording has a time stamp before each message.
    m_stream.assign(sizeof(struct timeval), 0);
    m_stream.insert(m_stream.end(), u.bytes.begin(), u.bytes.end());
    m_client = rfbGetClient(8, 3, 4);
    m_client->serverPort = -1;
    m_client->vncRec = static_cast<rfbVNCRec *>(calloc(1, sizeof(rfbVNCRec)));
    m_client->vncRec->doNotSleep = TRUE;
    m_client->width = u.width;
    m_client->height = u.height;
    m_client->si.framebufferWidth = u.width;
    m_client->si.framebufferHeight = u.height;
    m_client->frameBuffer = m_frame.data();
    const uint8_t *p = u.pixelFormat;
    m_client->format.bitsPerPixel = p[0];
    m_client->format.depth = p[1];
    m_client->format.bigEndian = p[2];
    m_client->format.trueColour = p[3];
    m_client->format.redMax = p[4] << 8 | p[5];
    m_client->format.greenMax = p[6] << 8 | p[7];
    m_client->format.blueMax = p[8] << 8 | p[9];
    m_client->format.redShift = p[10];
    m_client->format.greenShift = p[11];
    m_client->format.blueShift = p[12];
  }
  ~LibVncClientSide()
  {
    resetStreams();
    m_client->frameBuffer = nullptr;
    free(m_client->vncRec);
    m_client->vncRec = nullptr;
    rfbClientCleanup(m_client);
  }
  bool decode()
  {
    resetStreams();
    FILE *file = fmemopen(m_stream.data(), m_stream.size(), "rb");
    m_client->vncRec->file = file;
    m_client->vncRec->readTimestamp = TRUE;
    bool ok = HandleRFBServerMessage(m_client);
    fclose(file);
    m_client->vncRec->file = nullptr;
    return ok;
  }
  const uint8_t *pixels() const { return m_frame.data(); }

private:
  void resetStreams()
  {
    if (m_client->decompStreamInited) {
      inflateEnd(&m_client->decompStream);
      m_client->decompStreamInited = FALSE;
    }
    for (int i = 0; i < 4; i++) {
      if (m_client->zlibStreamActive[i]) {
        inflateEnd(&m_client->zlibStream[i]);
        m_client->zlibStreamActive[i] = FALSE;
      }
    }
  }
  std::vector<uint8_t> m_frame;
  std::vector<uint8_t> m_stream;
  rfbClient *m_client;
};

// Equal colour bits in every pixel (the padding byte of a 32-bit pixel is no colour); for
// lossy streams every colour byte within a small tolerance, since two JPEG decoders may round
// differently.
bool sameColours(const RecordedUpdate &u, const uint8_t *a, const uint8_t *b, int tolerance = 0)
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

template <class Side>
void runDecode(benchmark::State &state, const RecordedUpdate *update)
{
  Side side(*update);
  if (!side.decode()) {  // untimed round: warms buffers and checks the stream
    state.SkipWithError("decoding failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(side.decode());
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
    {"photo/ZRLE", FrameKind::Photo, {16}, true},
    {"photo/Tight", FrameKind::Photo, {7}, true},
    {"photo/TightJPEG", FrameKind::Photo, {7, -27}, false},
  };
  static std::vector<std::unique_ptr<RecordedUpdate>> updates;
  for (const Stream &s : streams) {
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
    if (ok && !sameColours(*u, velmar.pixels(), libvnc.pixels(), s.lossless ? 0 : 8)) {
      ok = false;
    }
    if (!ok) {
      fprintf(stderr, "stream %s: the decoders disagree or failed\n", s.name);
      return 1;
    }
    benchmark::RegisterBenchmark((std::string("velmar/") + s.name).c_str(),
                                 runDecode<VelmarSide>, u)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("libvncclient/") + s.name).c_str(),
                                 runDecode<LibVncClientSide>, u)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
