/*
 * Checks the bytes that the Hextile, Tight and JPEG encoders make from small pictures drawn
 * straight into a FrameBuffer, with no server or connection involved. Helpers run an encoder into
 * a memory stream and return its bytes as a string, which the tests compare with values worked out
 * by hand. A Tight fixture keeps one encoder through several encode calls, so zlib streams carry
 * over from one call to the next, and a test that inflates a result must take the first data of
 * its stream. The palette, the compact length and the splitting of rectangles are also tested on
 * their own.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "rfb/common/ByteArrayOutputStream.h"
#include "rfb/common/DataOutputStream.h"
#include "rfb/common/Exception.h"
#include "rfb/common/IOException.h"
#include "rfb/server/HextileEncoder.h"
#include "rfb/server/StandardJpegCompressor.h"
#include "rfb/server/TightEncoder.h"
#include "rfb/server/TightPalette.h"
#include "FrameExpectation.h"
#include "TestDesktop.h"

namespace {

// A Tight encoder writing into memory, over a 32-bit frame buffer.
struct TightFixture
{
  // The encoder is built from the addresses of converter and data, and data from that of out, so
  // the member order below matters: each is constructed before what points to it. The client
  // format affects only the converter; the frame buffer keeps the test desktop's format.
  explicit TightFixture(const PixelFormat &client = TestDesktop::format(), int w = 128,
                        int h = 128)
    : out(), data(&out), tight(&converter, &data)
  {
    Dimension d(w, h);
    PixelFormat pf = TestDesktop::format();
    fb.setProperties(&d, &pf);
    converter.setPixelFormats(&client, &pf);
  }
  std::string encode(const Rect &r, const EncodeOptions &options)
  {
    // Only the output is emptied here. The encoder stays the same, so a result may continue a zlib
    // stream that an earlier call began.
    out.reset();
    tight.encodeRectangle(&r, &fb, &options);
    return std::string(out.getBuffer(), out.size());
  }
  void noise(const Rect &r)
  {
    // The fixed seed gives the same picture on every run. The shift drops the low eight bits, the
    // least random ones of such a generator, and the mask leaves the unused top byte of the pixel
    // zero.
    uint32_t state = 99;
    for (int y = r.top; y < r.bottom; y++) {
      for (int x = r.left; x < r.right; x++) {
        state = state * 1664525u + 1013904223u;
        uint32_t p = state >> 8 & 0xFFFFFF;
        memcpy(fb.pixelPointer(x, y), &p, 4);
      }
    }
  }
  FrameBuffer fb;
  PixelConverter converter;
  ByteArrayOutputStream out;
  DataOutputStream data;
  TightEncoder tight;
};

std::string compact(size_t n)
{
  ByteArrayOutputStream out;
  DataOutputStream data(&out);
  TightEncoder::writeCompactLength(&data, n);
  return std::string(out.getBuffer(), out.size());
}

std::string inflateAll(const std::string &compressed)
{
  // A new inflater expects the zlib header, so the input must start at the beginning of a stream.
  z_stream zs = {};
  inflateInit(&zs);
  // At most 65536 bytes can come out. The string is then cut by what avail_out has left, so data
  // that stops without an end-of-stream mark still yields its bytes.
  std::string out(1 << 16, '\0');
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  zs.next_out = reinterpret_cast<Bytef *>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  inflate(&zs, Z_SYNC_FLUSH);
  out.resize(out.size() - zs.avail_out);
  inflateEnd(&zs);
  return out;
}

// The Hextile bytes of one tile of w x h pixels, given row by row, in the 32-bit format.
std::string hextileTile(int w, int h, const std::vector<uint32_t> &pixels)
{
  Dimension d(w, h);
  PixelFormat pf = TestDesktop::format();
  FrameBuffer fb;
  fb.setProperties(&d, &pf);
  // The rows are copied in one piece, so pixels must hold exactly w * h values.
  memcpy(fb.getBuffer(), pixels.data(), pixels.size() * 4);
  PixelConverter converter;
  converter.setPixelFormats(&pf, &pf);
  ByteArrayOutputStream out;
  DataOutputStream data(&out);
  HextileEncoder hextile(&converter, &data);
  Rect r(0, 0, w, h);
  EncodeOptions options;
  hextile.encodeRectangle(&r, &fb, &options);
  return std::string(out.getBuffer(), out.size());
}

std::string pixelBytes(uint32_t p)
{
  return std::string(reinterpret_cast<const char *>(&p), 4);
}

} // namespace

// The background is the colour with the most subrectangles, of two with as many the one that
// got there first; a tile goes raw once its colours overflow the palette (56 at 32 bits).
TEST(RfbServerHextile, BackgroundTiesAndPaletteOverflow)
{
  const uint32_t A = 0x00112233, B = 0x00445566;
  // Subrectangles A B A B / B A B A: B reaches four first and is the background.
  std::string mono = hextileTile(4, 2, {A, B, A, B, B, A, B, A});
  // The flags announce a background, a foreground and subrectangles. Then come the count 4 and,
  // for each A, a position byte (x in the high half, y in the low) and a size byte of 0 for 1 x 1:
  // 0x00, 0x20, 0x11 and 0x31 are (0,0), (2,0), (1,1) and (3,1).
  std::string expected = std::string(1, 2 | 4 | 8) + pixelBytes(B) + pixelBytes(A) +
                         std::string("\x04\x00\x00\x20\x00\x11\x00\x31\x00", 9);
  EXPECT_EQ(mono, expected);

  for (int colours : {56, 57}) {
    std::vector<uint32_t> tile(256, A);
    // Every fourth pixel gets a colour of its own with A on both sides, so each is a separate 1 x
    // 1 subrectangle. With A the tile has exactly the wanted number of colours; the last index
    // used is 56 * 4 = 224, inside the 256 pixels.
    for (int i = 1; i < colours; i++) {
      tile[i * 4] = 0x00010000 * i + 7;
    }
    std::string bytes = hextileTile(16, 16, tile);
    if (colours == 56) {
      EXPECT_EQ(bytes[0], 2 | 8 | 16) << "coloured subrectangles";
      EXPECT_EQ(bytes.substr(1, 4), pixelBytes(A));
      // The count follows the flag byte and the four background bytes; A is the background, so 55
      // subrectangles remain.
      EXPECT_EQ(static_cast<uint8_t>(bytes[5]), colours - 1);
    } else {
      ASSERT_EQ(bytes.size(), 1u + 256 * 4);
      EXPECT_EQ(bytes[0], 1) << "raw";
    }
  }
}

// Each byte carries seven bits, lowest first, with the top bit saying that another follows; the
// third carries eight, giving 7 + 7 + 8 = 22 bits. So 128 becomes 0x80 0x01, and 4194303 is the
// largest length that fits.
TEST(RfbServerTight, CompactLengthTakesOneToThreeBytesUpToTwentyTwoBits)
{
  EXPECT_EQ(std::string("\x7f", 1), compact(127));
  EXPECT_EQ(std::string("\x80\x01", 2), compact(128));
  EXPECT_EQ(std::string("\x80\x80\x01", 3), compact(16384));
  EXPECT_EQ(std::string("\xff\xff\xff", 3), compact(4194303));
  EXPECT_THROW(compact(4194304), IOException);
}

TEST(RfbServerTight, SolidMonochromeIndexedFullColourAndJpegChoices)
{
  TightFixture f;
  EncodeOptions plain;
  for (uint32_t colour : {0x00000000u, 0x00123456u}) {
    Rect r(0, 0, 32, 32);
    f.fb.fillRect(&r, colour);
    std::string bytes = f.encode(r, plain);
    // A solid rectangle is the fill control byte and one pixel of three bytes, red first:
    // 0x00123456 gives 80 12 34 56. No zlib data is written, so the monochrome stream below is
    // still unused.
    EXPECT_EQ(std::string("\x80", 1) + char(colour >> 16) + char(colour >> 8) + char(colour),
              bytes);
  }
  // Two colours, 32 x 32 at level 6: monochrome with a compressed 128-byte bitmap.
  Rect r(0, 0, 32, 32);
  f.fb.fillRect(&r, 0x00FFFFFF);
  Rect stripe(3, 0, 5, 32);
  f.fb.fillRect(&stripe, 0x00000000);
  std::string mono = f.encode(r, plain);
  ASSERT_GT(mono.size(), 10u);
  // The control byte selects stream 1 with an explicit filter; then come the palette filter, the
  // number of colours less one, and the colours. White covers more pixels and is entry 0, so black
  // pixels are the 1 bits.
  EXPECT_EQ(std::string("\x50\x01\x01\xff\xff\xff\x00\x00\x00", 9), mono.substr(0, 9));
  size_t length = static_cast<uint8_t>(mono[9]);
  size_t at = 10;
  // Two length bytes are enough here, since 128 bytes of bitmap cannot compress to anything near
  // 16384.
  if (length & 0x80) {
    length = (length & 0x7F) | (static_cast<size_t>(static_cast<uint8_t>(mono[10])) << 7);
    at = 11;
  }
  ASSERT_EQ(mono.size(), at + length);
  std::string bitmap = inflateAll(mono.substr(at));
  ASSERT_EQ(128u, bitmap.size());
  // Black covers columns 3 and 4, which is 00011000 or 0x18 in the first of the four bytes of a
  // row.
  EXPECT_EQ(std::string("\x18\x00\x00\x00", 4), bitmap.substr(0, 4));

  // Many colours: JPEG only with a quality given and an area above 4095.
  f.noise(Rect(0, 0, 64, 64));
  EncodeOptions jpeg;
  // 7 is the Tight encoding and -26 a JPEG quality level. The areas lie on both sides of the
  // limit: 64 * 64 = 4096 and 64 * 63 = 4032.
  jpeg.setEncodings({7, -26});
  EXPECT_EQ('\x90', f.encode(Rect(0, 0, 64, 64), jpeg)[0]);
  EXPECT_EQ('\x00', f.encode(Rect(0, 0, 64, 63), jpeg)[0]);
  EXPECT_EQ('\x00', f.encode(Rect(0, 0, 64, 64), plain)[0]);

  // A few colours: indexed.
  for (int x = 0; x < 64; x++) {
    Rect column(x, 64, x + 1, 128);
    f.fb.fillRect(&column, (x % 6) * 0x00202020);
  }
  std::string indexed = f.encode(Rect(0, 64, 64, 128), plain);
  EXPECT_EQ('\x60', indexed[0]);
  EXPECT_EQ('\x01', indexed[1]);
  // The third byte is the number of colours less one: x % 6 makes six.
  EXPECT_EQ('\x05', indexed[2]);
}

TEST(RfbServerTight, EightBitClientsGetNeitherIndexedNorJpeg)
{
  TightFixture f(format8ColourMap());
  f.noise(Rect(0, 0, 128, 128));
  EncodeOptions jpeg;
  // The quality and the 4096 pixels would allow JPEG for a 32-bit client, so the plain control
  // byte comes from the 8-bit format.
  jpeg.setEncodings({7, -23});
  EXPECT_EQ('\x00', f.encode(Rect(0, 0, 64, 64), jpeg)[0]);
  // 11 bytes of data go uncompressed, 12 get a compact length.
  std::string eleven = f.encode(Rect(0, 0, 11, 1), jpeg);
  EXPECT_EQ(12u, eleven.size());
  std::string twelve = f.encode(Rect(0, 0, 12, 1), jpeg);
  EXPECT_EQ('\x00', twelve[0]);
  // The 2 stands for the control byte and a single length byte, which holds as long as the
  // compressed data is shorter than 128 bytes.
  EXPECT_EQ(static_cast<size_t>(static_cast<uint8_t>(twelve[1])) + 2, twelve.size());
}

TEST(RfbServerTight, SplitFollowsTheCompressionLevelAndBoundsJpegStrips)
{
  TightFixture f(TestDesktop::format(), 4096, 1024);
  EncodeOptions level6;
  std::vector<Rect> pieces;
  Rect square(0, 0, 100, 100);
  f.tight.splitForEncoding(&square, &pieces, &f.fb, &level6);
  // The first piece takes 81 full rows, 8100 pixels, and the second the remaining 19; the cut is
  // horizontal and keeps the width.
  ASSERT_EQ(2u, pieces.size());
  EXPECT_EQ(Rect(0, 0, 100, 81), pieces[0]);
  EXPECT_EQ(Rect(0, 81, 100, 100), pieces[1]);
  pieces.clear();
  Rect line(0, 0, 2048, 1);
  f.tight.splitForEncoding(&line, &pieces, &f.fb, &level6);
  ASSERT_EQ(1u, pieces.size());

  // Every piece of a whole large screen, at every level, keeps its data in 22 bits.
  for (int level = 0; level <= 9; level++) {
    // Encodings -256 to -247 choose compression levels 0 to 9. The whole screen is 16777216 bytes
    // at four bytes a pixel, far above 22 bits, so it has to be split at every level.
    EncodeOptions options;
    options.setEncodings({7, -256 + level});
    pieces.clear();
    Rect screen(0, 0, 4096, 1024);
    f.tight.splitForEncoding(&screen, &pieces, &f.fb, &options);
    for (const Rect &p : pieces) {
      ASSERT_LE(p.area() * 4, static_cast<int64_t>(TightEncoder::MAX_COMPACT_LENGTH));
    }
  }
}

TEST(RfbServerTight, PaletteKeepsColoursByCountAndRefusesOneTooMany)
{
  TightPalette palette(3);
  EXPECT_EQ(1, palette.insert(0xA, 1));
  EXPECT_EQ(2, palette.insert(0xB, 5));
  EXPECT_EQ(2, palette.insert(0xA, 10));
  EXPECT_EQ(3, palette.insert(0xC, 2));
  EXPECT_EQ(0, palette.insert(0xD, 1));
  // The counts are now A 11, B 5 and C 2, which gives the order. insert returns the number of
  // colours held, or 0 when a new one does not fit.
  EXPECT_EQ(0xAu, palette.getEntry(0));
  EXPECT_EQ(0xBu, palette.getEntry(1));
  EXPECT_EQ(0xCu, palette.getEntry(2));
  EXPECT_EQ(0, palette.getIndex(0xA));
  EXPECT_EQ(2, palette.getIndex(0xC));
  EXPECT_EQ(255, palette.getIndex(0xD));
  // The new limit also empties the palette, as the first insert returns 1 again. 1000 is cut to
  // 254, so 255 can never be a real index and stays free to mean "not found".
  palette.setMaxColours(1000);
  for (int i = 0; i < 254; i++) {
    ASSERT_EQ(i + 1, palette.insert(0x100 + i, 1));
  }
  EXPECT_EQ(0, palette.insert(0xFFFF, 1));
}

TEST(RfbServerJpeg, CompressorMakesJpegAndSurvivesRefusedInput)
{
  StandardJpegCompressor jpeg;
  FrameBuffer fb;
  Dimension d(40, 30);
  PixelFormat pf = TestDesktop::format();
  fb.setProperties(&d, &pf);
  Rect all = d.getRect();
  fb.fillRect(&all, 0x00336699);
  // A width of 0 must throw and leave the compressor usable for the calls below. The last argument
  // is the row length in bytes, 40 * 4.
  EXPECT_THROW(jpeg.compress(fb.getBuffer(), &pf, 0, 30, 160), Exception);
  jpeg.setQuality(95);
  jpeg.compress(fb.getBuffer(), &pf, 40, 30, 160);
  ASSERT_GT(jpeg.getOutputLength(), 4u);
  const uint8_t *b = reinterpret_cast<const uint8_t *>(jpeg.getOutputBuffer());
  // A JPEG stream starts with the marker FF D8 and ends with FF D9.
  EXPECT_EQ(0xFF, b[0]);
  EXPECT_EQ(0xD8, b[1]);
  EXPECT_EQ(0xFF, b[jpeg.getOutputLength() - 2]);
  EXPECT_EQ(0xD9, b[jpeg.getOutputLength() - 1]);
  size_t first = jpeg.getOutputLength();
  jpeg.compress(fb.getBuffer(), &pf, 40, 30, 160);
  // An equal length shows that the second picture replaced the first instead of being appended to
  // it.
  EXPECT_EQ(first, jpeg.getOutputLength());
}
