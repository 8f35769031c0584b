/*
 * Encodes rectangles in the Tight form that their number of colours allows. The compression level
 * picks a row of CONF_TABLE, which sets the tile size, the palette limit and the zlib levels.
 * encodeRectangle converts the pixels and records the client's format, then encode counts the
 * colours and writes a fill, a two-colour bitmap, palette indices, a JPEG or full pixels. All but
 * fills and JPEGs pass through compressData into one of three zlib streams. Their history carries
 * over between rectangles, so the client must receive the rectangles in the order they were
 * encoded.
 */
#include "rfb/server/TightEncoder.h"

#include <zlib.h>

#include "rfb/common/EncodingDefs.h"
#include "rfb/common/IOException.h"
#include "rfb/common/TightDefs.h"
#include "rfb/server/PixelAccess.h"
#include "rfb/server/StandardJpegCompressor.h"

// Indexed by compression level 0..9, with the values in the order of Conf's fields. Level 6, for
// example, allows 8192 pixels and a width of 128 per tile, zlib levels 7, 7 and 6, and one palette
// colour per 48 pixels.
const TightEncoder::Conf TightEncoder::CONF_TABLE[10] = {
  {512, 32, 6, 0, 0, 0, 4},       {2048, 64, 6, 1, 1, 1, 8},
  {6144, 128, 8, 3, 3, 2, 24},    {8192, 128, 12, 5, 5, 3, 32},
  {8192, 128, 12, 6, 6, 4, 32},   {8192, 128, 12, 7, 7, 5, 32},
  {8192, 128, 16, 7, 7, 6, 48},   {16384, 256, 16, 8, 8, 7, 64},
  {16384, 256, 32, 9, 9, 8, 64},  {32768, 256, 32, 9, 9, 9, 96},
};

// The zlib state of each stream, whether it has been initialised, and the level it was last given.
// Only active streams may be passed to deflateEnd.
struct TightEncoder::Streams
{
  z_stream zs[3];
  bool active[3] = {false, false, false};
  int level[3] = {-1, -1, -1};
};

namespace {
int levelOf(const EncodeOptions *options)
{
  // The clamp keeps the result a valid index into CONF_TABLE.
  int level = options->getCompressionLevel(6);
  return level < 0 ? 0 : (level > 9 ? 9 : level);
}
} // namespace

TightEncoder::TightEncoder(PixelConverter *converter, DataOutputStream *output)
  : Encoder(converter, output), m_packTo24(false), m_streams(new Streams)
{
}

TightEncoder::~TightEncoder()
{
  for (int i = 0; i < 3; i++) {
    if (m_streams->active[i]) {
      deflateEnd(&m_streams->zs[i]);
    }
  }
}

int TightEncoder::getCode() const
{
  return EncodingDefs::TIGHT;
}

void TightEncoder::splitForEncoding(const Rect *rect, std::vector<Rect> *out,
                                    const FrameBuffer *fb, const EncodeOptions *options)
{
  const Conf &conf = CONF_TABLE[levelOf(options)];
  int width = rect->getWidth();
  // A small rectangle stays whole even if it is wider than a tile: at level 6 the limit is 8192 /
  // 4 = 2048 pixels, so 1000 x 2 is not split.
  if (width <= 2048 && rect->area() <= conf.maxRectSize / 4) {
    out->push_back(*rect);
    return;
  }
  // Narrow rectangles get taller tiles for the same area: at level 6 a width of 1000 gives tiles
  // of 128 x 64, a width of 50 gives 50 x 163.
  int tileWidth = std::min(width, conf.maxRectWidth);
  int tileHeight = conf.maxRectSize / tileWidth;
  splitIntoTiles(rect, tileWidth, tileHeight, out);
}

// Writes the low seven bits first, with the top bit of a byte saying that another follows. 10000
// becomes 0x90 0x4E. The third byte has no such flag and carries eight bits, which makes 22 in
// all.
void TightEncoder::writeCompactLength(DataOutputStream *out, size_t length)
{
  if (length > MAX_COMPACT_LENGTH) {
    throw IOException(L"Tight data too long for its length field");
  }
  uint8_t b[3];
  size_t n = 0;
  b[n++] = static_cast<uint8_t>(length & 0x7F);
  if (length > 0x7F) {
    b[0] |= 0x80;
    b[n++] = static_cast<uint8_t>((length >> 7) & 0x7F);
    if (length > 0x3FFF) {
      b[1] |= 0x80;
      b[n++] = static_cast<uint8_t>((length >> 14) & 0xFF);
    }
  }
  out->writeFully(b, n);
}

template <class PIXEL>
void TightEncoder::putTpixel(std::vector<uint8_t> *out, PIXEL p)
{
  // A packed pixel is sent as red, green, blue, whatever the client's shifts are. For a big-endian
  // client the converted value is swapped back first, so that the shifts find their channels.
  if (m_packTo24) {
    uint32_t v = static_cast<uint32_t>(p);
    if (m_clientFormat.bigEndianFlag) {
      v = __builtin_bswap32(v);
    }
    out->push_back(static_cast<uint8_t>(v >> m_clientFormat.redShift));
    out->push_back(static_cast<uint8_t>(v >> m_clientFormat.greenShift));
    out->push_back(static_cast<uint8_t>(v >> m_clientFormat.blueShift));
    return;
  }
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&p);
  out->insert(out->end(), b, b + sizeof(PIXEL));
}

void TightEncoder::encodeRectangle(const Rect *rect, const FrameBuffer *fb,
                                   const EncodeOptions *options)
{
  const FrameBuffer *converted = convert(rect, fb);
  // Both members must be set before encode runs, as putTpixel reads them for each pixel it writes.
  m_clientFormat = converted->getPixelFormat();
  m_packTo24 = m_clientFormat.bitsPerPixel == 32 && m_clientFormat.colorDepth == 24 &&
               m_clientFormat.redMax == 255 && m_clientFormat.greenMax == 255 &&
               m_clientFormat.blueMax == 255;
  switch (converted->getBitsPerPixel()) {
  case 8: encode<uint8_t>(rect, converted, fb, options); break;
  case 16: encode<uint16_t>(rect, converted, fb, options); break;
  default: encode<uint32_t>(rect, converted, fb, options); break;
  }
}

template <class PIXEL>
void TightEncoder::encode(const Rect *rect, const FrameBuffer *converted, const FrameBuffer *fb,
                          const EncodeOptions *options)
{
  const Conf &conf = CONF_TABLE[levelOf(options)];
  const int w = rect->getWidth();
  const int h = rect->getHeight();
  const int area = w * h;
  // At level 6 a tile of 128 x 64 may have 8192 / 48 = 170 colours. An area of 50 gives 1, which
  // is raised to 2 because 50 reaches the monochrome minimum of 16; an area of 10 stays at 1. The
  // palette itself cuts the limit to 254.
  int maxColours = area / conf.idxMaxColorsDivisor;
  if (maxColours < 2) {
    maxColours = area < conf.monoMinRectSize ? 1 : 2;
  }
  m_palette.setMaxColours(maxColours);
  bool overflow = false;
  {
    // Colours enter the palette once per run, not per pixel, and a run may go on from one row into
    // the next. The count stops at the first colour too many.
    PIXEL runColour = PixelAccess::read<PIXEL>(converted->pixelPointer(rect->left, rect->top));
    int runLength = 0;
    for (int y = rect->top; y < rect->bottom && !overflow; y++) {
      const uint8_t *row = static_cast<const uint8_t *>(converted->pixelPointer(rect->left, y));
      for (int x = 0; x < w; x++) {
        PIXEL p = PixelAccess::read<PIXEL>(row + x * sizeof(PIXEL));
        if (p == runColour) {
          runLength++;
          continue;
        }
        if (m_palette.insert(runColour, runLength) == 0) {
          overflow = true;
          break;
        }
        runColour = p;
        runLength = 1;
      }
    }
    // The last run is still pending here; for a solid rectangle it is the only one.
    if (!overflow && m_palette.insert(runColour, runLength) == 0) {
      overflow = true;
    }
  }
  // 0 stands for too many colours, since a completed count gives at least 1.
  int colours = overflow ? 0 : m_palette.getNumColours();
  if (m_log != nullptr) {
    m_log->detail(L"TightEncoder::sendAnyRect: rect->area=%d, maxColors=%d, numColors=%d", area,
                  maxColours, colours);
  }
  m_data.clear();
  // A fill is the control byte and one pixel, with no length and no zlib data.
  if (colours == 1) {
    m_output->writeUInt8(TightDefs::control(TightDefs::FILL));
    putTpixel<PIXEL>(&m_data, static_cast<PIXEL>(m_palette.getEntry(0)));
    m_output->writeFully(m_data.data(), m_data.size());
    return;
  }
  if (colours == 2) {
    m_data.push_back(TightDefs::control(1 | TightDefs::EXPLICIT_FILTER));  // zlib stream 1
    m_data.push_back(TightDefs::FILTER_PALETTE);
    // The palette size is sent less one, so two colours are sent as 1.
    m_data.push_back(1);
    PIXEL first = static_cast<PIXEL>(m_palette.getEntry(0));
    putTpixel<PIXEL>(&m_data, first);
    putTpixel<PIXEL>(&m_data, static_cast<PIXEL>(m_palette.getEntry(1)));
    m_output->writeFully(m_data.data(), m_data.size());
    m_data.clear();
    // One bit per pixel, highest bit first, set for the second colour. Each row starts a new byte:
    // a width of 10 takes two bytes, with the last six bits zero.
    for (int y = rect->top; y < rect->bottom; y++) {
      const uint8_t *row = static_cast<const uint8_t *>(converted->pixelPointer(rect->left, y));
      uint8_t byte = 0;
      int bit = 7;
      for (int x = 0; x < w; x++) {
        if (PixelAccess::read<PIXEL>(row + x * sizeof(PIXEL)) != first) {
          byte = static_cast<uint8_t>(byte | (1 << bit));
        }
        if (--bit < 0) {
          m_data.push_back(byte);
          byte = 0;
          bit = 7;
        }
      }
      if (bit != 7) {
        m_data.push_back(byte);
      }
    }
    compressData(1, conf.monoZlibLevel, m_data.data(), m_data.size());
    return;
  }
  // Pixels of 8 bits skip this form, since an index would be as large as the pixel itself.
  if (colours > 2 && sizeof(PIXEL) > 1) {
    if (m_log != nullptr) {
      m_log->detail(L"sendIndexedRect()");
    }
    m_data.push_back(TightDefs::control(2 | TightDefs::EXPLICIT_FILTER));  // zlib stream 2
    m_data.push_back(TightDefs::FILTER_PALETTE);
    m_data.push_back(static_cast<uint8_t>(colours - 1));
    for (int i = 0; i < colours; i++) {
      putTpixel<PIXEL>(&m_data, static_cast<PIXEL>(m_palette.getEntry(i)));
    }
    m_output->writeFully(m_data.data(), m_data.size());
    m_data.clear();
    for (int y = rect->top; y < rect->bottom; y++) {
      const uint8_t *row = static_cast<const uint8_t *>(converted->pixelPointer(rect->left, y));
      for (int x = 0; x < w; x++) {
        m_data.push_back(m_palette.getIndex(PixelAccess::read<PIXEL>(row + x * sizeof(PIXEL))));
      }
    }
    compressData(2, conf.idxZlibLevel, m_data.data(), m_data.size());
    return;
  }
  // JPEG is lossy, so it is kept for rectangles with too many colours for a palette, at least 8
  // pixels on each side and 4096 in area. It reads the unconverted frame buffer, which must have
  // 16 bits or more per pixel. Quality level 6 becomes 6 * 10 + 5 = 65.
  if (colours == 0 && sizeof(PIXEL) > 1 && options->jpegEnabled() &&
      fb->getBitsPerPixel() > 15 && area > 4095 && w > 7 && h > 7 && area <= MAX_JPEG_AREA) {
    if (m_log != nullptr) {
      m_log->detail(L"sendJpegRect()");
    }
    sendJpegRect(rect, fb, options->getJpegQualityLevel(6) * 10 + 5);
    return;
  }
  if (m_log != nullptr) {
    m_log->detail(L"sendFullColorRect()");
  }
  m_output->writeUInt8(TightDefs::control(0));  // zlib stream 0, no filter
  for (int y = rect->top; y < rect->bottom; y++) {
    const uint8_t *row = static_cast<const uint8_t *>(converted->pixelPointer(rect->left, y));
    // Packed pixels must be built one by one; others are already in wire form and are copied a row
    // at a time.
    if (m_packTo24) {
      for (int x = 0; x < w; x++) {
        putTpixel<PIXEL>(&m_data, PixelAccess::read<PIXEL>(row + x * sizeof(PIXEL)));
      }
    } else {
      m_data.insert(m_data.end(), row, row + w * sizeof(PIXEL));
    }
  }
  compressData(0, conf.rawZlibLevel, m_data.data(), m_data.size());
}

void TightEncoder::sendJpegRect(const Rect *rect, const FrameBuffer *fb, int quality)
{
  // The compressor is made for the first JPEG rectangle and then kept.
  if (!m_jpeg) {
    m_jpeg.reset(new StandardJpegCompressor());
  }
  m_jpeg->setQuality(quality);
  PixelFormat pf = fb->getPixelFormat();
  // Compression comes before the first write, so an exception from it leaves no partial rectangle
  // in the output.
  m_jpeg->compress(fb->pixelPointer(rect->left, rect->top), &pf, rect->getWidth(),
                   rect->getHeight(), static_cast<int>(fb->getBytesPerRow()));
  m_output->writeUInt8(TightDefs::control(TightDefs::JPEG));
  writeCompactLength(m_output, m_jpeg->getOutputLength());
  m_output->writeFully(m_jpeg->getOutputBuffer(), m_jpeg->getOutputLength());
}

// Sends one payload through the given stream. Data below the minimum goes out as it is, without a
// length; the receiver can tell, because it knows the unpacked size from the rectangle and the
// filter.
void TightEncoder::compressData(int streamId, int level, const uint8_t *data, size_t length)
{
  if (length < TightDefs::MIN_TO_COMPRESS) {
    m_output->writeFully(data, length);
    return;
  }
  z_stream *zs = &m_streams->zs[streamId];
  if (!m_streams->active[streamId]) {
    memset(zs, 0, sizeof(*zs));
    if (deflateInit2(zs, level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw IOException(L"Zlib stream initialization failed in Tight encoder");
    }
    m_streams->active[streamId] = true;
    m_streams->level[streamId] = level;
  } else if (m_streams->level[streamId] != level) {
    if (deflateParams(zs, level, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw IOException(L"Error configuring Zlib stream in Tight encoder");
    }
    m_streams->level[streamId] = level;
  }
  // The extra bytes leave room for the flush marker; if the space still falls short, the loop
  // below doubles it.
  m_compressed.resize(deflateBound(zs, static_cast<uLong>(length)) + 64);
  zs->next_in = const_cast<Bytef *>(data);
  zs->avail_in = static_cast<uInt>(length);
  size_t produced = 0;
  for (;;) {
    zs->next_out = m_compressed.data() + produced;
    zs->avail_out = static_cast<uInt>(m_compressed.size() - produced);
    // A sync flush brings out all the data of this rectangle, so the client can decode it at once,
    // and keeps the history for the next.
    int rc = deflate(zs, Z_SYNC_FLUSH);
    produced = m_compressed.size() - zs->avail_out;
    // Z_BUF_ERROR only means that no progress was possible, as when a repeated call finds nothing
    // left to flush.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      throw IOException(L"Zlib compression failed in Tight encoder");
    }
    // A full output buffer may hide pending bytes, so the flush counts as complete only when some
    // space remains.
    if (zs->avail_in == 0 && zs->avail_out != 0) {
      break;
    }
    m_compressed.resize(m_compressed.size() * 2);
  }
  writeCompactLength(m_output, produced);
  m_output->writeFully(m_compressed.data(), produced);
}
