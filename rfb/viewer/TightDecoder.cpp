/*
 * Decodes Tight rectangles into the frame buffer. A control byte resets inflater streams and
 * selects a solid fill, a JPEG image or basic data, which goes through a copy, palette or gradient
 * filter. For basic data, readTightData leaves m_dataIn pointing at the unpacked bytes, and the
 * matching draw method reads them before anything else uses that stream. The inflaters carry their
 * history from one rectangle to the next, so rectangles must be decoded in the order they arrive.
 * m_isCPixel is set anew by each decode call and tells the helpers whether a pixel takes three
 * bytes on the wire.
 */
#include "rfb/viewer/TightDecoder.h"

#include "rfb/common/EncodingDefs.h"
#include "rfb/common/Exception.h"
#include "rfb/common/TightDefs.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {
// 32-bit pixels of a palette of at most 16 colours, split into its four byte planes, so that
// a byte shuffle looks up 16 indices at once.
struct SmallPalette
{
  uint8_t planes[4][16];

  SmallPalette(const uint32_t *palette, size_t colours)
  {
    memset(planes, 0, sizeof(planes));
    for (size_t i = 0; i < colours; i++) {
      for (int k = 0; k < 4; k++) {
        // Plane k holds byte k of each colour, lowest first: 0x00112233 puts 0x33 in plane 0, 0x22
        // in plane 1, 0x11 in plane 2 and 0 in plane 3.
        planes[k][i] = static_cast<uint8_t>(palette[i] >> (8 * k));
      }
    }
  }
};

#if defined(__x86_64__)
// Writes the 32-bit pixels of `width` indices, each below 16, to dst (memory order).
__attribute__((target("ssse3"))) void lookupRow16(const uint8_t *src, size_t width,
                                                  const SmallPalette &palette, uint8_t *dst)
{
  const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(palette.planes[0]));
  const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(palette.planes[1]));
  const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(palette.planes[2]));
  const __m128i p3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(palette.planes[3]));
  size_t x = 0;
  // Each round reads 16 indices and writes 64 bytes, and it runs only while 16 pixels remain, so
  // it stays within the row. A width of 37 takes two rounds and leaves 5 pixels to the loop below.
  for (; x + 16 <= width; x += 16) {
    __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + x));
    // The shuffle uses only the low four bits of an index and gives zero when its top bit is set,
    // so the caller must check the row's indices first.
    __m128i b0 = _mm_shuffle_epi8(p0, index);
    __m128i b1 = _mm_shuffle_epi8(p1, index);
    __m128i b2 = _mm_shuffle_epi8(p2, index);
    __m128i b3 = _mm_shuffle_epi8(p3, index);
    // Two interleaving steps rebuild whole pixels from the planes: first bytes 0 with 1 and 2 with
    // 3, then those pairs with each other. low01 and low23 cover pixels 0 to 7, and the first
    // store writes pixels 0 to 3.
    __m128i low01 = _mm_unpacklo_epi8(b0, b1);
    __m128i high01 = _mm_unpackhi_epi8(b0, b1);
    __m128i low23 = _mm_unpacklo_epi8(b2, b3);
    __m128i high23 = _mm_unpackhi_epi8(b2, b3);
    __m128i *out = reinterpret_cast<__m128i *>(dst + x * 4);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(low01, low23));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(low01, low23));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(high01, high23));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(high01, high23));
  }
  for (; x < width; x++) {
    for (int k = 0; k < 4; k++) {
      dst[x * 4 + k] = palette.planes[k][src[x]];
    }
  }
}
#endif
} // namespace

TightDecoder::TightDecoder(LogWriter *logWriter)
  : DecoderOfRectangle(logWriter, EncodingDefs::TIGHT), m_isCPixel(false)
{
  for (auto &inflater : m_inflaters) {
    inflater.reset(new ZLibInflater());
  }
}

TightDecoder::~TightDecoder()
{
}

void TightDecoder::resetStreams()
{
  for (auto &inflater : m_inflaters) {
    inflater->reset();
  }
}

// Reads a length of one to three bytes, low bits first, where the top bit of the first two says
// that another follows. 0x90 0x4E gives 16 + 78 * 128 = 10000. The third byte counts with all
// eight bits, so the result is at most 22 bits long, 4194303, which also bounds the buffers sized
// from it.
uint32_t TightDecoder::readCompactLength(DataInputStream *input)
{
  uint8_t b = input->readUInt8();
  uint32_t length = b & 0x7F;
  if (b & 0x80) {
    b = input->readUInt8();
    length |= static_cast<uint32_t>(b & 0x7F) << 7;
    if (b & 0x80) {
      b = input->readUInt8();
      length |= static_cast<uint32_t>(b) << 14;
    }
  }
  return length;
}

uint32_t TightDecoder::rgbToPixel(uint8_t r, uint8_t g, uint8_t b, const PixelFormat &pf) const
{
  return static_cast<uint32_t>(r) << pf.redShift | static_cast<uint32_t>(g) << pf.greenShift |
         static_cast<uint32_t>(b) << pf.blueShift;
}

uint32_t TightDecoder::readTightPixel(DataInputStream *input, const PixelFormat &pf)
{
  if (m_isCPixel) {
    // The three bytes come as red, green, blue whatever the frame buffer's shifts are, so the
    // pixel is assembled here.
    uint8_t rgb[3];
    input->readFully(rgb, 3);
    return rgbToPixel(rgb[0], rgb[1], rgb[2], pf);
  }
  return readPixel(input, pf.bitsPerPixel / 8);
}

// Makes length unpacked bytes available at m_dataIn. The pointer refers to m_data or to the
// inflater's own buffer, so it is good only until the next call. False means a logged error with
// nothing to draw; data that falls short throws.
bool TightDecoder::readTightData(DataInputStream *input, size_t length, int stream)
{
  // The buffer only grows, so later rectangles of the same size or smaller reuse it without
  // allocating.
  if (m_data.size() < length) {
    m_data.resize(length);
  }
  m_dataIn = m_data.data();
  if (length == 0) {
    return true;
  }
  // Data this short is sent as it is, with no length in front and without touching the zlib
  // stream.
  if (length < TightDefs::MIN_TO_COMPRESS) {
    input->readFully(m_data.data(), length);
    return true;
  }
  uint32_t compressedLength = readCompactLength(input);
  if (compressedLength == 0) {
    m_logWriter->error(L"Tight decoder: Length of Raw compressed data is 0");
    // No data follows a zero length, so the input already stands behind this rectangle's data.
    return false;
  }
  if (m_compressed.size() < compressedLength) {
    m_compressed.resize(compressedLength);
  }
  input->readFully(m_compressed.data(), compressedLength);
  ZLibInflater *inflater = m_inflaters[stream].get();
  inflater->setInput(reinterpret_cast<const char *>(m_compressed.data()), compressedLength);
  inflater->setUnpackedSize(length);
  inflater->inflate();
  if (inflater->getOutputSize() < length) {
    // Fewer pixels than the rectangle needs: the stream and the rectangle disagree.
    throw Exception(L"Error in protocol: not enough data in tight-decoder");
  }
  // Drawn straight from the inflater's output, which stays until the stream's next use.
  m_dataIn = reinterpret_cast<const uint8_t *>(inflater->getOutput());
  return true;
}

bool TightDecoder::decode(DataInputStream *input, FrameBuffer *fb, const Rect *rectPtr)
{
  const Rect &rect = *rectPtr;
  PixelFormat pf = fb->getPixelFormat();
  m_isCPixel = pf.bitsPerPixel == 32 && pf.colorDepth == 24 && pf.redMax == 255 &&
               pf.greenMax == 255 && pf.blueMax == 255;

  uint8_t control = input->readUInt8();
  for (int i = 0; i < STREAM_COUNT; i++) {
    // The low bits ask for stream resets and the high four give the type. These resets come before
    // the type is looked at, so they also take effect for fills and JPEG images. Control 0x51
    // resets stream 0 and has type 5, whose low two bits pick stream 1.
    if (control & (1 << i)) {
      m_inflaters[i]->reset();
    }
  }
  int type = control >> 4;
  if (type > TightDefs::MAX_TYPE) {
    throw Exception(L"Sub-encoding in Tight-encoder are not valid");
  }
  // The draw methods write through raw row pointers without checking bounds, so this test must
  // come before all of them.
  if (!isInside(fb, rect)) {
    throw Exception(L"Error in protocol: incorrect size of rectangle (tight-decoder)");
  }
  if (type == TightDefs::FILL) {
    fillRect(fb, rect, readTightPixel(input, pf));
    return true;
  }
  if (type == TightDefs::JPEG) {
    return drawJpeg(input, fb, rect);
  }

  int stream = type & 3;
  int filter = TightDefs::FILTER_COPY;
  if (type & TightDefs::EXPLICIT_FILTER) {
    filter = input->readUInt8();
  }
  size_t pixels = static_cast<size_t>(rect.getWidth()) * rect.getHeight();
  // This is the size on the wire, not in the frame buffer: a 32-bit pixel takes three bytes when
  // m_isCPixel is set.
  size_t pixelBytes = m_isCPixel ? 3 : fb->getBytesPerPixel();
  switch (filter) {
  case TightDefs::FILTER_COPY:
    if (!readTightData(input, pixels * pixelBytes, stream)) {
      return false;
    }
    drawCopy(fb, rect);
    return true;
  case TightDefs::FILTER_PALETTE: {
    // The byte holds the number of colours less one, so 0 means one colour and 255 means 256,
    // which just fills the palette.
    size_t colours = static_cast<size_t>(input->readUInt8()) + 1;
    uint32_t palette[256];
    for (size_t i = 0; i < colours; i++) {
      // The palette comes uncompressed, ahead of the indices that go through readTightData.
      palette[i] = readTightPixel(input, pf);
    }
    // Two colours need one bit per pixel, with each row padded to a whole byte. A rectangle 10
    // wide and 4 high takes 2 * 4 = 8 bytes, against 40 with one index byte per pixel.
    size_t length = colours == 2 ? static_cast<size_t>(rect.getHeight()) *
                                       ((static_cast<size_t>(rect.getWidth()) + 7) / 8)
                                 : pixels;
    if (!readTightData(input, length, stream)) {
      return false;
    }
    drawPalette(fb, rect, palette, colours);
    return true;
  }
  case TightDefs::FILTER_GRADIENT:
    if (!readTightData(input, pixels * pixelBytes, stream)) {
      return false;
    }
    drawGradient(fb, rect);
    return true;
  default:
    // The rest of the rectangle cannot be told from the next message.
    throw Exception(L"Error in protocol: unknown filter in tight-decoder");
  }
}

bool TightDecoder::drawJpeg(DataInputStream *input, FrameBuffer *fb, const Rect &rect)
{
  uint32_t length = readCompactLength(input);
  if (length == 0) {
    throw Exception(L"Error in protocol: empty byffer of jpeg (tight-decoder)");
  }
  if (m_compressed.size() < length) {
    m_compressed.resize(length);
  }
  input->readFully(m_compressed.data(), length);
  // Tested only after the image has been read, so that the input moves past it even when there is
  // nothing to draw.
  if (rect.isEmpty()) {
    return true;
  }
  PixelFormat pf = fb->getPixelFormat();
  size_t bpp = fb->getBytesPerPixel();
  // Where the frame buffer's pixels have the byte order of a libjpeg layout, the image is
  // decompressed straight into it.
  if (pf.bitsPerPixel == 32 && pf.redMax == 255 && pf.greenMax == 255 && pf.blueMax == 255 &&
      !pf.bigEndianFlag && pf.greenShift == 8 &&
      ((pf.redShift == 16 && pf.blueShift == 0) || (pf.redShift == 0 && pf.blueShift == 16))) {
    try {
      m_jpeg.decompress(m_compressed.data(), length,
                        static_cast<uint8_t *>(fb->pixelPointer(rect.left, rect.top)),
                        fb->getBytesPerRow(),
                        pf.redShift == 16 ? JpegDecompressor::BGRX : JpegDecompressor::RGBX,
                        &rect);
    } catch (const Exception &e) {
      // The image's bytes are already consumed, so a picture that cannot be decoded leaves the
      // input in step and is only logged.
      m_logWriter->error(L"Error in tight-decoder, subencoding \"jpeg\": %s", e.getMessage());
      return false;
    }
    // The filler byte is zero, as in every other decoded pixel: a word mask, which the
    // compiler vectorises.
    const uint8_t keepBytes[4] = {0xFF, 0xFF, 0xFF, 0};
    uint32_t keep;
    // Copied from bytes in memory order, so the mask clears the fourth byte of the pixel whatever
    // the processor's own byte order.
    memcpy(&keep, keepBytes, 4);
    const int width = rect.getWidth();
    const size_t stride = fb->getBytesPerRow();
    uint8_t *row = static_cast<uint8_t *>(fb->pixelPointer(rect.left, rect.top));
    for (int y = rect.top; y < rect.bottom; y++, row += stride) {
      for (int x = 0; x < width; x++) {
        uint32_t pixel;
        memcpy(&pixel, row + x * 4, 4);
        pixel &= keep;
        memcpy(row + x * 4, &pixel, 4);
      }
    }
    return true;
  }
  size_t pixels = static_cast<size_t>(rect.getWidth()) * rect.getHeight();
  if (m_rgb.size() < pixels * 3) {
    m_rgb.resize(pixels * 3);
  }
  try {
    m_jpeg.decompress(m_compressed.data(), length, m_rgb.data(), m_rgb.size(), &rect);
  } catch (const Exception &e) {
    m_logWriter->error(L"Error in tight-decoder, subencoding \"jpeg\": %s", e.getMessage());
    return false;
  }
  const uint8_t *src = m_rgb.data();
  for (int y = rect.top; y < rect.bottom; y++) {
    uint8_t *dst = static_cast<uint8_t *>(fb->pixelPointer(rect.left, y));
    for (int x = 0; x < rect.getWidth(); x++, src += 3, dst += bpp) {
      uint32_t pixel;
      if (m_isCPixel) {
        pixel = rgbToPixel(src[0], src[1], src[2], pf);
      } else {
        // Scales 0 to 255 down to the format's range, rounding to nearest. With redMax 31, 128
        // gives (3968 + 127) / 255 = 16 and 255 gives 31.
        pixel = ((src[0] * pf.redMax + 127) / 255) << pf.redShift |
                ((src[1] * pf.greenMax + 127) / 255) << pf.greenShift |
                ((src[2] * pf.blueMax + 127) / 255) << pf.blueShift;
      }
      storePixel(dst, pixel, bpp);
    }
  }
  return true;
}

void TightDecoder::drawCopy(FrameBuffer *fb, const Rect &rect)
{
  size_t bpp = fb->getBytesPerPixel();
  size_t width = rect.getWidth();
  const uint8_t *src = m_dataIn;
  // The wire pixels are already in the frame buffer's format here, so whole rows are copied.
  if (!m_isCPixel) {
    for (int y = rect.top; y < rect.bottom; y++, src += width * bpp) {
      memcpy(fb->pixelPointer(rect.left, y), src, width * bpp);
    }
    return;
  }
  PixelFormat pf = fb->getPixelFormat();
  // R, G, B at the first, second and third byte of the pixel, or the other way round.
  bool inOrder = pf.redShift == 0 && pf.greenShift == 8 && pf.blueShift == 16;
  bool reversed = pf.redShift == 16 && pf.greenShift == 8 && pf.blueShift == 0;
  for (int y = rect.top; y < rect.bottom; y++) {
    uint8_t *dst = static_cast<uint8_t *>(fb->pixelPointer(rect.left, y));
    if (inOrder || reversed) {
      expandTriplets(src, dst, width, 0, reversed);
      src += 3 * width;
      continue;
    }
    // Any other placement of the colours is built pixel by pixel from the shifts.
    for (size_t x = 0; x < width; x++, src += 3, dst += 4) {
      storePixel(dst, rgbToPixel(src[0], src[1], src[2], pf), 4);
    }
  }
}

void TightDecoder::drawPalette(FrameBuffer *fb, const Rect &rect, const uint32_t *palette,
                               size_t colours)
{
  const size_t bpp = fb->getBytesPerPixel();
  const size_t width = rect.getWidth();
  const size_t stride = fb->getBytesPerRow();
  const uint8_t *src = m_dataIn;
  uint8_t *row = static_cast<uint8_t *>(fb->pixelPointer(rect.left, rect.top));
  auto put = [bpp](uint8_t *dst, uint32_t pixel) {
    if (bpp == 4) {
      memcpy(dst, &pixel, 4);
    } else {
      storePixel(dst, pixel, bpp);
    }
  };
  if (colours == 2) {
    size_t rowBytes = (width + 7) / 8;
    for (int y = rect.top; y < rect.bottom; y++, src += rowBytes, row += stride) {
      uint8_t *dst = row;
      for (size_t x = 0; x < width; x++, dst += bpp) {
        // The leftmost pixel is the highest bit. For x = 10 this reads bit 5 of the row's second
        // byte. The result can only be 0 or 1, so the palette needs no range check.
        put(dst, palette[(src[x / 8] >> (7 - x % 8)) & 1]);
      }
    }
    return;
  }
  bool invalidIndex = false;
  if (bpp == 4) {
    // lookupRow16 is compiled for SSSE3 and holds only 16 colours, so both conditions must be met
    // before it may run. Otherwise the planes are built from no colours and stay unused.
    const bool shuffle = colours <= 16 && hasByteShuffle();
    const SmallPalette small(palette, shuffle ? colours : 0);
    // Rows whose indices all lie in the palette take the loop without a check.
    for (int y = rect.top; y < rect.bottom; y++, row += stride, src += width) {
      uint8_t highest = 0;
      for (size_t x = 0; x < width; x++) {
        highest = std::max(highest, src[x]);
      }
      // One maximum clears the whole row: with 20 colours, a row whose highest index is 19 needs
      // no check per pixel.
      if (highest < colours) {
#if defined(__x86_64__)
        if (shuffle) {
          lookupRow16(src, width, small, row);
          continue;
        }
#endif
        for (size_t x = 0; x < width; x++) {
          memcpy(row + x * 4, &palette[src[x]], 4);
        }
        continue;
      }
      invalidIndex = true;
      for (size_t x = 0; x < width; x++) {
        // A pixel whose index lies outside the palette keeps what the frame buffer held, and the
        // rest of the row is still drawn.
        if (src[x] < colours) {
          memcpy(row + x * 4, &palette[src[x]], 4);
        }
      }
    }
    // The flag gathers the whole rectangle, so a bad one gives a single log line and not one for
    // each pixel.
    if (invalidIndex) {
      m_logWriter->error(L"Tight decoder: Invalid index in palette.");
    }
    return;
  }
  // Other pixel sizes follow the same rule for bad indices, but check each pixel as it is drawn.
  for (int y = rect.top; y < rect.bottom; y++, row += stride) {
    uint8_t *dst = row;
    for (size_t x = 0; x < width; x++, src++, dst += bpp) {
      if (*src < colours) {
        put(dst, palette[*src]);
      } else {
        invalidIndex = true;
      }
    }
  }
  if (invalidIndex) {
    m_logWriter->error(L"Tight decoder: Invalid index in palette.");
  }
}

// Each component on the wire is the difference from a value predicted out of the left, upper and
// upper-left neighbours. The decoded values are kept in m_gradientRows, since the next pixels and
// the next row are predicted from them.
void TightDecoder::drawGradient(FrameBuffer *fb, const Rect &rect)
{
  PixelFormat pf = fb->getPixelFormat();
  size_t bpp = fb->getBytesPerPixel();
  size_t width = rect.getWidth();
  // Two rows of (width + 1) pixels of three components, a zero pixel in front of each.
  size_t rowLength = (width + 1) * 3;
  // Pixel x is stored at position x + 1. The zeros stand in for the neighbours that the first row
  // and the first column lack.
  m_gradientRows.assign(rowLength * 2, 0);
  uint16_t *above = m_gradientRows.data();
  uint16_t *current = above + rowLength;
  const uint16_t max[3] = {pf.redMax, pf.greenMax, pf.blueMax};
  const uint16_t shift[3] = {pf.redShift, pf.greenShift, pf.blueShift};
  const uint8_t *src = m_dataIn;
  for (int y = rect.top; y < rect.bottom; y++) {
    uint8_t *dst = static_cast<uint8_t *>(fb->pixelPointer(rect.left, y));
    for (size_t x = 0; x < width; x++, dst += bpp) {
      uint16_t comp[3];
      int limit[3];
      if (m_isCPixel) {
        comp[0] = src[0];
        comp[1] = src[1];
        comp[2] = src[2];
        limit[0] = limit[1] = limit[2] = 255;
        src += 3;
      } else {
        // The pixel is put together lowest byte first, and the shifts then pick out its
        // components.
        uint32_t value = 0;
        for (size_t i = 0; i < bpp; i++) {
          value |= static_cast<uint32_t>(src[i]) << (8 * i);
        }
        src += bpp;
        for (int c = 0; c < 3; c++) {
          comp[c] = (value >> shift[c]) & (max[c] & 0xFF);
          limit[c] = max[c];
        }
      }
      uint32_t pixel = 0;
      for (int c = 0; c < 3; c++) {
        int left = current[x * 3 + c];
        int up = above[(x + 1) * 3 + c];
        int upLeft = above[x * 3 + c];
        // left 200, up 100 and upLeft 20 predict 280, which is held to 255. A difference of 10
        // then gives 265, and the mask below wraps it to 9. Clamping the prediction but wrapping
        // the sum has to match the encoder, or the error spreads to later pixels.
        int prediction = std::min(std::max(left + up - upLeft, 0), limit[c]);
        uint16_t value = static_cast<uint16_t>((prediction + comp[c]) & limit[c]);
        current[(x + 1) * 3 + c] = value;
        pixel |= static_cast<uint32_t>(value) << (m_isCPixel ? (c == 0 ? pf.redShift
                                                               : c == 1 ? pf.greenShift
                                                                        : pf.blueShift)
                                                             : shift[c]);
      }
      storePixel(dst, pixel, bpp);
    }
    // The row just decoded becomes the one above. The older row is overwritten from left to right,
    // and each value is written before it is read as a left neighbour, so it needs no clearing.
    std::swap(above, current);
    std::fill(current, current + 3, 0);
  }
}
