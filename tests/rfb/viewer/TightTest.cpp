// Tight rectangles with the image-cache slot, and cached rectangles, from hand-built streams.
#include "ViewerSession.h"
#include "rfb/common/EncodingDefs.h"
#include "rfb/common/ByteArrayInputStream.h"
#include "rfb/common/DataInputStream.h"
#include "rfb/viewer/TightDecoder.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>

using namespace msg;

namespace {

// The server's side of Tight: four deflate streams that continue from rectangle to rectangle.
class TightWriter
{
public:
  TightWriter()
  {
    for (int i = 0; i < 4; i++) {
      start(i);
    }
  }
  ~TightWriter()
  {
    for (auto &z : m_streams) {
      deflateEnd(&z);
    }
  }
  void reset(int stream)
  {
    deflateEnd(&m_streams[stream]);
    start(stream);
  }
  // The data as it follows the filter: raw below 12 bytes, else compact length and zlib data.
  std::vector<uint8_t> data(int stream, const std::vector<uint8_t> &bytes)
  {
    if (bytes.size() < 12) {
      return bytes;
    }
    z_stream &z = m_streams[stream];
    std::vector<uint8_t> out(bytes.size() + 1024);
    z.next_in = const_cast<Bytef *>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    std::vector<uint8_t> result = compactLength(out.size());
    append(&result, out);
    return result;
  }
  static std::vector<uint8_t> compactLength(size_t n)
  {
    std::vector<uint8_t> out = {static_cast<uint8_t>(n & 0x7F)};
    if (n > 0x7F) {
      out[0] |= 0x80;
      out.push_back(static_cast<uint8_t>((n >> 7) & 0x7F));
      if (n > 0x3FFF) {
        out[1] |= 0x80;
        out.push_back(static_cast<uint8_t>(n >> 14));
      }
    }
    return out;
  }

private:
  void start(int i)
  {
    m_streams[i] = z_stream();
    deflateInit(&m_streams[i], 6);
  }
  z_stream m_streams[4];
};

std::vector<uint8_t> tightRect(int x, int y, int w, int h, int32_t slot)
{
  std::vector<uint8_t> m = rectHeader(x, y, w, h, EncodingDefs::TIGHT);
  append(&m, u32(static_cast<uint32_t>(slot)));
  return m;
}

std::vector<uint8_t> cachedRect(int x, int y, int w, int h, int32_t slot)
{
  std::vector<uint8_t> m = rectHeader(x, y, w, h, EncodingDefs::CACHED_RECT);
  append(&m, u32(static_cast<uint32_t>(slot)));
  return m;
}

std::vector<uint8_t> jpegOf(int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(w * 3);
  for (int x = 0; x < w; x++) {
    row[x * 3] = r;
    row[x * 3 + 1] = g;
    row[x * 3 + 2] = b;
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> out(buffer, buffer + size);
  free(buffer);
  jpeg_destroy_compress(&cinfo);
  return out;
}

bool near(uint32_t a, uint32_t b)
{
  for (int shift = 0; shift < 24; shift += 8) {
    int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d < -3 || d > 3) {
      return false;
    }
  }
  return true;
}

TEST(TightTest, CompactLengthTakesOneToThreeBytes)
{
  struct Case { std::vector<uint8_t> bytes; uint32_t value; };
  const Case cases[] = {
    {{0x7F}, 127}, {{0x80, 0x01}, 128}, {{0x80, 0x80, 0x01}, 16384},
    {{0xFF, 0xFF, 0xFF}, 4194303},
  };
  for (const Case &c : cases) {
    ByteArrayInputStream bytes(c.bytes.data(), c.bytes.size());
    DataInputStream input(&bytes);
    EXPECT_EQ(c.value, TightDecoder::readCompactLength(&input));
    EXPECT_EQ(0u, bytes.getAvailable());
    EXPECT_EQ(c.bytes, TightWriter::compactLength(c.value));
  }
}

TEST(TightTest, FiltersAndFillDrawTheirPixels)
{
  TightWriter w;
  ViewerSession s([&](ScriptedPeer &p) {
    std::vector<uint8_t> m = updateHeader(7);
    // Fill (type 8): one TPIXEL R, G, B.
    append(&m, tightRect(0, 0, 4, 4, 0));
    append(&m, {0x80, 0x11, 0x22, 0x33});
    // Copy, 3 pixels = 9 bytes: sent uncompressed.
    append(&m, tightRect(4, 0, 3, 1, 1));
    append(&m, {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Copy, 4 pixels = 12 bytes: compressed on stream 1.
    append(&m, tightRect(4, 1, 4, 1, 2));
    append(&m, {0x10});
    append(&m, w.data(1, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}));
    // Palette of two colours, 9 x 2 pixels: one bit each, rows start on a new byte.
    append(&m, tightRect(0, 4, 9, 2, 3));
    append(&m, {0x40, 1, 1, 0xAA, 0, 0, 0xBB, 0, 0});
    append(&m, {0x80, 0x80, 0x7F, 0x00});
    // Palette of three colours: one index byte per pixel; index 7 is invalid.
    append(&m, tightRect(0, 6, 4, 1, 4));
    append(&m, {0x40, 1, 2, 1, 0, 0, 2, 0, 0, 3, 0, 0});
    append(&m, {0, 1, 2, 7});
    // Gradient on stream 2: 2 x 2 pixels of 3 bytes; the prediction restores the values.
    append(&m, tightRect(10, 0, 2, 2, 5));
    append(&m, {0x60, 2});
    // Wanted: (10,20,30) (20,30,40) / (30,40,50) (40,50,60).
    // Row 0: predictions 0 and left; row 1: above, then left + above - above-left.
    append(&m, w.data(2, {10, 20, 30, 10, 10, 10, 20, 20, 20, 0, 0, 0}));
    // Reset all four streams, then fresh zlib data on stream 0.
    append(&m, tightRect(12, 0, 4, 1, 6));
    append(&m, {0x0F});
    w.reset(0);
    w.reset(1);
    w.reset(2);
    w.reset(3);
    append(&m, w.data(0, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}));
    sendUpdateAndWait(p, m);
  });
  s.start();
  ASSERT_TRUE(s.server.waitScript());
  EXPECT_EQ(0x112233u, s.pixel(0, 0));
  EXPECT_EQ(0x112233u, s.pixel(3, 3));
  EXPECT_EQ(0x010203u, s.pixel(4, 0));
  EXPECT_EQ(0x070809u, s.pixel(6, 0));
  EXPECT_EQ(0x0A0B0Cu, s.pixel(4, 1));
  EXPECT_EQ(0x131415u, s.pixel(7, 1));
  // 0xAA = 10101010 then 0x80 for the ninth pixel.
  EXPECT_EQ(0xBB0000u, s.pixel(0, 4));
  EXPECT_EQ(0xAA0000u, s.pixel(1, 4));
  EXPECT_EQ(0xBB0000u, s.pixel(8, 4));
  EXPECT_EQ(0xAA0000u, s.pixel(0, 5));
  EXPECT_EQ(0xBB0000u, s.pixel(1, 5));
  EXPECT_EQ(0x010000u, s.pixel(0, 6));
  EXPECT_EQ(0x030000u, s.pixel(2, 6));
  EXPECT_EQ(0u, s.pixel(3, 6));  // invalid index: left as it was (black)
  EXPECT_EQ(0x0A141Eu, s.pixel(10, 0));
  EXPECT_EQ(0x141E28u, s.pixel(11, 0));
  EXPECT_EQ(0x1E2832u, s.pixel(10, 1));
  EXPECT_EQ(0x28323Cu, s.pixel(11, 1));
  EXPECT_EQ(0x010101u, s.pixel(12, 0));
  EXPECT_EQ(0x040404u, s.pixel(15, 0));
  EXPECT_TRUE(s.adapter.errors.empty());
}

TEST(TightTest, PalettesOfUpToSixteenColoursOnWideRows)
{
  // Rows of 21 pixels (a block of 16 and a tail of 5), on stream 3 after 0..2 were used.
  // The palette colour of index i is (i, 16 * i, 255 - i).
  const int width = 21;
  auto colour = [](unsigned i) { return i << 16 | (16 * i) << 8 | (255 - i); };
  for (unsigned colours : {3u, 16u}) {
    SCOPED_TRACE(testing::Message() << colours << " colours");
    std::vector<uint8_t> indices;
    for (int y = 0; y < 3; y++) {
      for (int x = 0; x < width; x++) {
        indices.push_back(static_cast<uint8_t>((y == 1 ? width - x : x + y) % colours));
      }
    }
    // Row 2 has an index beyond the palette: that pixel is left as it was, the rest drawn.
    indices[2 * width + 17] = static_cast<uint8_t>(colours);
    TightWriter w;
    ViewerSession s([&](ScriptedPeer &p) {
      std::vector<uint8_t> m = updateHeader(1);
      append(&m, tightRect(1, 2, width, 3, 4));
      append(&m, {0x70, 1, static_cast<uint8_t>(colours - 1)});
      for (unsigned i = 0; i < colours; i++) {
        uint32_t c = colour(i);
        append(&m, {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                    static_cast<uint8_t>(c)});
      }
      append(&m, w.data(3, indices));
      sendUpdateAndWait(p, m);
    });
    s.start();
    ASSERT_TRUE(s.server.waitScript());
    for (int y = 0; y < 3; y++) {
      for (int x = 0; x < width; x++) {
        uint8_t index = indices[y * width + x];
        EXPECT_EQ(index < colours ? colour(index) : 0u, s.pixel(1 + x, 2 + y))
          << "at " << x << ", " << y;
      }
    }
    EXPECT_TRUE(s.logger.contains(L"Tight decoder: Invalid index in palette."));
  }
}

TEST(TightTest, CachedRectanglesCopyStoredSlots)
{
  ViewerSession s([&](ScriptedPeer &p) {
    std::vector<uint8_t> m = updateHeader(5);
    append(&m, tightRect(0, 0, 4, 4, 5));
    append(&m, {0x80, 0x11, 0x22, 0x33});
    append(&m, tightRect(4, 0, 4, 4, 1023));
    append(&m, {0x80, 0x44, 0x55, 0x66});
    // The same slot again replaces its image.
    append(&m, tightRect(0, 8, 4, 4, 1023));
    append(&m, {0x80, 0x77, 0x88, 0x99});
    append(&m, cachedRect(20, 8, 4, 4, 5));
    append(&m, cachedRect(24, 8, 4, 4, 1023));
    sendUpdateAndWait(p, m);
  });
  s.start();
  ASSERT_TRUE(s.server.waitScript());
  EXPECT_EQ(0x112233u, s.pixel(20, 8));
  EXPECT_EQ(0x112233u, s.pixel(23, 11));
  EXPECT_EQ(0x778899u, s.pixel(24, 8));
  EXPECT_TRUE(s.adapter.errors.empty());
}

TEST(TightTest, CachedRectanglesOfSlotsOutsideTheTableOrOfAnotherSizeAreRefused)
{
  // A fill stored in `slot` (slots outside the table are drawn but not stored), then a cached
  // rectangle of `cachedWidth` x 4 for the same slot.
  struct Case
  {
    int32_t slot;
    int cachedWidth;
  };
  for (Case c : {Case{1024, 4}, Case{-1, 4}, Case{9, 5}}) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << ", width " << c.cachedWidth);
    ViewerSession s([&](ScriptedPeer &p) {
      std::vector<uint8_t> m = updateHeader(2);
      append(&m, tightRect(0, 0, 4, 4, c.slot));
      append(&m, {0x80, 0x11, 0x22, 0x33});
      append(&m, cachedRect(8, 0, c.cachedWidth, 4, c.slot));
      p.send(m);
    });
    s.start();
    ASSERT_TRUE(s.adapter.waitFor([&] { return s.adapter.ended(); }));
    EXPECT_EQ(0x112233u, s.pixel(0, 0));
    std::lock_guard<std::mutex> lock(s.adapter.mutex);
    ASSERT_EQ(1u, s.adapter.errors.size());
    EXPECT_EQ(L"PixelFormat is not match!", s.adapter.errors[0]);
  }
}

TEST(TightTest, JpegIsDecodedAndABrokenJpegIsNeitherShownNorCached)
{
  std::vector<uint8_t> good = jpegOf(16, 8, 200, 100, 50);
  std::vector<uint8_t> broken = good;
  for (size_t i = broken.size() / 2; i < broken.size(); i++) {
    broken[i] = 0;
  }
  std::vector<uint8_t> wrongSize = jpegOf(8, 8, 1, 2, 3);
  ViewerSession s([&](ScriptedPeer &p) {
    std::vector<uint8_t> m = updateHeader(5);
    append(&m, tightRect(0, 0, 16, 8, 1));
    append(&m, {0x90});
    append(&m, TightWriter::compactLength(good.size()));
    append(&m, good);
    // Slot 2 holds a fill; a JPEG that fails for the same slot must empty it.
    append(&m, tightRect(16, 0, 16, 8, 2));
    append(&m, {0x80, 0x10, 0x20, 0x30});
    append(&m, tightRect(16, 0, 16, 8, 2));
    append(&m, {0x90});
    append(&m, TightWriter::compactLength(wrongSize.size()));
    append(&m, wrongSize);
    append(&m, tightRect(0, 8, 16, 8, 3));
    append(&m, {0x90});
    append(&m, TightWriter::compactLength(broken.size()));
    append(&m, broken);
    append(&m, cachedRect(16, 8, 16, 8, 2));
    p.send(m);
  });
  s.start();
  ASSERT_TRUE(s.adapter.waitFor([&] { return s.adapter.ended(); }));
  EXPECT_TRUE(near(0xC86432u, s.pixel(0, 0))) << std::hex << s.pixel(0, 0);
  EXPECT_TRUE(near(0xC86432u, s.pixel(15, 7)));
  // The failed rectangles keep what was shown before.
  EXPECT_EQ(0x102030u, s.pixel(16, 0));
  EXPECT_TRUE(s.logger.contains(L"Error in tight-decoder, subencoding \"jpeg\": wrong image size"));
  std::lock_guard<std::mutex> lock(s.adapter.mutex);
  ASSERT_EQ(1u, s.adapter.errors.size());
  EXPECT_EQ(L"PixelFormat is not match!", s.adapter.errors[0]);
}

TEST(TightTest, InvalidCompressionTypeEndsTheConnection)
{
  ViewerSession s([&](ScriptedPeer &p) {
    std::vector<uint8_t> m = updateHeader(1);
    append(&m, tightRect(0, 0, 4, 4, 0));
    append(&m, {0xA0});
    p.send(m);
  });
  s.start();
  ASSERT_TRUE(s.adapter.waitFor([&] { return s.adapter.ended(); }));
  std::lock_guard<std::mutex> lock(s.adapter.mutex);
  ASSERT_EQ(1u, s.adapter.errors.size());
  EXPECT_EQ(L"Sub-encoding in Tight-encoder are not valid", s.adapter.errors[0]);
}

TEST(TightTest, SixteenBitPixelsTravelWhole)
{
  ViewerSession s(
    [&](ScriptedPeer &p) {
      std::vector<uint8_t> m = updateHeader(2);
      append(&m, tightRect(0, 0, 2, 2, 0));
      append(&m, {0x80, 0x1F, 0xF8});  // fill with 0xF81F
      append(&m, tightRect(2, 0, 2, 1, 1));
      append(&m, {0x00, 0x34, 0x12, 0x78, 0x56});
      sendUpdateAndWait(p, m);
    },
    32, 16, 16);
  s.start();
  ASSERT_TRUE(s.server.waitScript());
  EXPECT_EQ(0xF81Fu, s.pixel(1, 1));
  EXPECT_EQ(0x1234u, s.pixel(2, 0));
  EXPECT_EQ(0x5678u, s.pixel(3, 0));
}

}
