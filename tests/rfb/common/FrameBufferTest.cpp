/*
 * Checks pixel storage, copying, masking and format conversion in FrameBuffer, PixelConverter and
 * CursorShape. Most tests fill a buffer with known values, run one operation and compare single
 * pixels through pixelAt; copying and moving are checked against a slow per-pixel rule written out
 * in the test. Sizes, formats and offsets that make no sense are fed in as well, and must end in a
 * refusal, an empty buffer or no change rather than an access outside the memory.
 */
#include "rfb/common/CursorShape.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/PixelConverter.h"
#include "tests/support/PixelFormats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Copies just the bytes of one pixel into a zeroed value, so narrower pixels leave the upper bytes
// 0 on a little-endian host. The point must lie inside the buffer, as nothing is checked here.
uint32_t pixelAt(const FrameBuffer &fb, int x, int y)
{
  uint32_t value = 0;
  memcpy(&value, fb.pixelPointer(x, y), fb.getBytesPerPixel());
  return value;
}

// A buffer whose every pixel holds its own index.
void fillIndexed(FrameBuffer *fb, uint32_t base)
{
  Dimension d = fb->getDimension();
  for (int y = 0; y < d.height; y++) {
    for (int x = 0; x < d.width; x++) {
      // With base 100 and a width of 10, pixel (9, 0) holds 109 and pixel (0, 1) holds 110.
      uint32_t value = base + static_cast<uint32_t>(y * d.width + x);
      memcpy(fb->pixelPointer(x, y), &value, fb->getBytesPerPixel());
    }
  }
}

// Takes 64-bit coordinates so that callers can add offsets without overflow.
bool inside(const FrameBuffer &fb, int64_t x, int64_t y)
{
  Dimension d = fb.getDimension();
  return x >= 0 && y >= 0 && x < d.width && y < d.height;
}

}  // namespace

TEST(FrameBufferTest, SetColorScalesToEachFormat)
{
  FrameBuffer fb;
  Dimension size(3, 2);
  PixelFormat pf;
  ASSERT_TRUE(fb.setProperties(&size, &pf));
  fb.setColor(255, 0, 0);
  EXPECT_EQ(0x00FF0000u, pixelAt(fb, 2, 1));
  PixelFormat pf565 = format565();
  ASSERT_TRUE(fb.setPixelFormat(&pf565));
  fb.setColor(255, 0, 0);
  EXPECT_EQ(0xF800u, pixelAt(fb, 0, 0));
  EXPECT_EQ(0xF800u, pixelAt(fb, 2, 1));
  fb.setColor(0, 255, 128);
  // Scaling drops the fraction here: 128 * 31 / 255 is 15.56 and gives 15. PixelConverter rounds
  // instead and gets 16 for the same component.
  EXPECT_EQ((63u << 5) | 15u, pixelAt(fb, 1, 1));
}

TEST(FrameBufferTest, PeerFormatsAndSizesAreSafe)
{
  FrameBuffer fb;
  PixelFormat pf;
  Dimension zeroWide(0, 10);
  ASSERT_TRUE(fb.setProperties(&zeroWide, &pf));
  EXPECT_EQ(0u, fb.getBufferSize());

  // 65535 x 65535 at 32 bits overflows 32-bit arithmetic and is far too large.
  Dimension huge(65535, 65535);
  // The refused size must leave the buffer empty.
  EXPECT_FALSE(fb.setProperties(&huge, &pf));
  EXPECT_TRUE(fb.getDimension().isEmpty());
  Dimension negative(-5, 10);
  // A negative side is not an error: it counts as an empty buffer, just like a zero side.
  EXPECT_TRUE(fb.setDimension(&negative));
  EXPECT_EQ(0u, fb.getBufferSize());

  PixelFormat odd = pf;
  odd.bitsPerPixel = 12;
  Dimension small(4, 4);
  EXPECT_FALSE(fb.setProperties(&small, &odd));

  // Shifts past the pixel width and zero maxima come from peers: no undefined shift, no
  // division by zero.
  PixelFormat strange = pf;
  // Red is shifted out of the pixel and green has no range, so white leaves only the blue 0xFF.
  strange.redShift = 40;
  strange.greenMax = 0;
  ASSERT_TRUE(fb.setProperties(&small, &strange));
  fb.setColor(255, 255, 255);
  EXPECT_EQ(0xFFu, pixelAt(fb, 3, 3));
}

TEST(FrameBufferTest, CopyFromRefusesAnotherFormat)
{
  FrameBuffer a;
  FrameBuffer b;
  Dimension size(4, 4);
  PixelFormat pf;
  PixelFormat pf565 = format565();
  a.setProperties(&size, &pf);
  b.setProperties(&size, &pf565);
  a.setColor(1, 2, 3);
  b.setColor(255, 255, 255);
  // Keeps the bytes from before the refused copy, to show that it wrote nothing at all.
  std::vector<uint8_t> before(static_cast<const uint8_t *>(a.getBuffer()),
                              static_cast<const uint8_t *>(a.getBuffer()) + a.getBufferSize());
  EXPECT_FALSE(a.copyFrom(&b, 0, 0));
  EXPECT_EQ(0, memcmp(before.data(), a.getBuffer(), before.size()));
  Rect all(0, 0, 4, 4);
  EXPECT_FALSE(a.compareRegionWith(&all, &b, 0, 0));
  EXPECT_FALSE(a.overlay(&all, &b, 0, 0, nullptr));
}

TEST(FrameBufferTest, CopyAndCompareClipAgainstAReference)
{
  // Random rectangles and offsets, many of them partly or wholly outside either buffer,
  // against a pixel-by-pixel reference. The sanitizers catch any access outside the buffers.
  std::mt19937 random(11);
  PixelFormat pf;
  FrameBuffer src;
  FrameBuffer dst;
  Dimension srcSize(13, 9);
  Dimension dstSize(11, 7);
  src.setProperties(&srcSize, &pf);
  dst.setProperties(&dstSize, &pf);
  // Yields values from -range to 2 * range - 1, so coord(12) runs from -12 to 23 against a width
  // of 11. The fixed seed repeats the same cases in every run.
  auto coord = [&random](int range) { return static_cast<int>(random() % (3 * range)) - range; };
  for (int round = 0; round < 400; round++) {
    // Both buffers are refilled because the last round changed dst. Its 77 pixels hold 0 to 76 and
    // those of src 1000 to 1116, so a wrong value tells which buffer and pixel it came from.
    fillIndexed(&src, 1000);
    fillIndexed(&dst, 0);
    Rect rect(coord(12), coord(8), coord(12), coord(8));
    int sx = coord(14);
    int sy = coord(10);
    ASSERT_TRUE(dst.copyFrom(&rect, &src, sx, sy));
    for (int y = 0; y < dstSize.height; y++) {
      for (int x = 0; x < dstSize.width; x++) {
        // The offset names the source pixel for the rectangle's own top left corner, even where
        // that corner is clipped away. With left 2 and sx 5, column 4 reads source column 7.
        int64_t fromX = static_cast<int64_t>(sx) + x - rect.left;
        int64_t fromY = static_cast<int64_t>(sy) + y - rect.top;
        bool copied = rect.isPointInRect(x, y) && inside(src, fromX, fromY);
        uint32_t expected = copied ? 1000 + static_cast<uint32_t>(fromY * srcSize.width + fromX)
                                   : static_cast<uint32_t>(y * dstSize.width + x);
        ASSERT_EQ(expected, pixelAt(dst, x, y)) << round << " at " << x << "," << y;
      }
    }
    // Pixels clipped by either buffer do not count as differences, so the comparison succeeds even
    // where nothing was copied.
    EXPECT_TRUE(dst.compareRegionWith(&rect, &src, sx, sy));
  }
  // Extreme offsets must not overflow.
  Rect all(0, 0, 11, 7);
  EXPECT_TRUE(dst.copyFrom(&all, &src, INT32_MAX, INT32_MIN));
  // The width of this rectangle does not fit in 32 bits.
  Rect wild(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  EXPECT_TRUE(dst.copyFrom(&wild, &src, 0, 0));
}

TEST(FrameBufferTest, MoveOverlappingAreasExactly)
{
  // Source and destination share one buffer, so the copying order matters. Moving down from the
  // top would overwrite row 1 before it is copied to row 2; moving up needs the opposite order,
  // and sideways moves have the same problem within a row.
  struct Case
  {
    Rect dst;
    int srcX;
    int srcY;
  } cases[] = {
    {Rect(0, 1, 10, 11), 0, 0},  // one row down
    {Rect(0, 0, 10, 10), 0, 1},  // one row up
    {Rect(1, 0, 11, 10), 0, 0},  // one column right
    {Rect(0, 0, 9, 10), 1, 0},   // one column left
    {Rect(3, 4, 9, 12), 1, 1},   // partly outside
  };
  PixelFormat pf;
  Dimension size(10, 11);
  for (const Case &c : cases) {
    FrameBuffer fb;
    FrameBuffer original;
    fb.setProperties(&size, &pf);
    fillIndexed(&fb, 0);
    // The expected pixels come from this untouched copy, since the move overwrites part of its own
    // source.
    original.clone(&fb);
    fb.move(&c.dst, c.srcX, c.srcY);
    for (int y = 0; y < size.height; y++) {
      for (int x = 0; x < size.width; x++) {
        int fromX = c.srcX + x - c.dst.left;
        int fromY = c.srcY + y - c.dst.top;
        bool moved = c.dst.isPointInRect(x, y) && inside(fb, fromX, fromY);
        uint32_t expected = moved ? pixelAt(original, fromX, fromY) : pixelAt(original, x, y);
        ASSERT_EQ(expected, pixelAt(fb, x, y)) << x << "," << y;
      }
    }
  }
}

TEST(FrameBufferTest, OverlayFollowsTheMask)
{
  PixelFormat pf565 = format565();
  Dimension size(10, 2);  // mask rows of 2 bytes
  FrameBuffer src;
  src.setProperties(&size, &pf565);
  fillIndexed(&src, 100);
  Rect all(0, 0, 10, 2);

  FrameBuffer zeros;
  zeros.setProperties(&size, &pf565);
  zeros.setColor(0, 0, 0);
  const uint8_t none[4] = {0, 0, 0, 0};
  EXPECT_TRUE(zeros.overlay(&all, &src, 0, 0, none));
  for (int x = 0; x < 10; x++) {
    EXPECT_EQ(0u, pixelAt(zeros, x, 1));
  }

  FrameBuffer ones;
  ones.setProperties(&size, &pf565);
  // The leftmost pixel is the highest bit. Ten pixels take all of the first byte and the top two
  // bits of the second, hence 0xFF and 0xC0 for each row.
  const uint8_t every[4] = {0xFF, 0xC0, 0xFF, 0xC0};
  EXPECT_TRUE(ones.overlay(&all, &src, 0, 0, every));
  EXPECT_TRUE(ones.compareRegionWith(&all, &src, 0, 0));

  FrameBuffer some;
  some.setProperties(&size, &pf565);
  some.setColor(0, 0, 0);
  // 0x80 selects pixel 0 and 0x40 in the second byte pixel 8 + 1 = 9, whose source value is 100 +
  // 9.
  const uint8_t firstAndNinth[4] = {0x80, 0x40, 0x00, 0x00};
  some.overlay(&all, &src, 0, 0, firstAndNinth);
  EXPECT_EQ(100u, pixelAt(some, 0, 0));
  EXPECT_EQ(0u, pixelAt(some, 1, 0));
  EXPECT_EQ(109u, pixelAt(some, 9, 0));
  EXPECT_EQ(0u, pixelAt(some, 0, 1));
}

TEST(PixelConverterTest, EqualFormatsReturnTheSource)
{
  PixelConverter converter;
  PixelFormat pf;
  converter.setPixelFormats(&pf, &pf);
  FrameBuffer fb;
  Dimension size(2, 2);
  fb.setProperties(&size, &pf);
  Rect all(0, 0, 2, 2);
  // No pixels are copied: the result is the source buffer itself, so later changes to the source
  // show in it.
  EXPECT_EQ(&fb, converter.convert(&all, &fb));
}

TEST(PixelConverterTest, ConversionTable)
{
  PixelFormat pf32;
  PixelFormat pf565 = format565();
  PixelFormat pf332 = format332();
  PixelFormat pf32Swapped = pf32;
  pf32Swapped.bigEndianFlag = 1;
  // In the rounded case 0x80 becomes 128 * 31 / 255 = 15.56, so 16, for red and blue, and 128 * 63
  // / 255 = 31.6, so 32, for green. The last case changes only the byte order, which still calls
  // for a conversion.
  struct Case
  {
    PixelFormat src;
    PixelFormat dst;
    uint32_t in;
    uint32_t out;
  } cases[] = {
    {pf32, pf565, 0x00FF0000, 0xF800},
    {pf32, pf565, 0x0000FF00, 0x07E0},
    {pf32, pf565, 0x00808080, (16u << 11) | (32u << 5) | 16u},  // rounded to nearest
    {pf32, pf332, 0x00FFFFFF, 0xFF},
    {pf32, pf332, 0x000000FF, 0xC0},
    {pf565, pf32, 0xF800, 0x00FF0000},
    {pf565, pf32, 0x001F, 0x000000FF},
    {pf32, pf32Swapped, 0x00112233, 0x33221100},
  };
  for (const Case &c : cases) {
    PixelConverter converter;
    // The destination format comes first, then the source format.
    converter.setPixelFormats(&c.dst, &c.src);
    FrameBuffer source;
    Dimension size(3, 2);
    source.setProperties(&size, &c.src);
    Rect all(0, 0, 3, 2);
    source.fillRect(&all, c.in);
    const FrameBuffer *result = converter.convert(&all, &source);
    ASSERT_NE(&source, result);
    EXPECT_EQ(c.dst.bitsPerPixel, result->getBitsPerPixel());
    EXPECT_EQ(c.out, pixelAt(*result, 2, 1)) << std::hex << c.in;
  }
}

TEST(PixelConverterTest, ZeroMaximaAndMismatchedBuffersAreSafe)
{
  PixelFormat src;
  src.redMax = 0;
  src.greenMax = 0;
  src.blueShift = 99;
  PixelFormat dst = format565();
  PixelConverter converter;
  converter.setPixelFormats(&dst, &src);
  FrameBuffer source;
  Dimension size(2, 2);
  source.setProperties(&size, &src);
  Rect all(0, 0, 2, 2);
  source.fillRect(&all, 0xFFFFFFFF);
  // Red and green have a maximum of 0 and blue is shifted past the pixel, so all three components
  // come out as 0 although every source bit is set.
  EXPECT_EQ(0u, pixelAt(*converter.convert(&all, &source), 1, 1));

  src.bitsPerPixel = 16;  // source buffer of 16 bits for a converter set up for 32
  FrameBuffer wrong;
  wrong.setProperties(&size, &src);
  FrameBuffer out;
  out.setProperties(&size, &dst);
  converter.convert(&all, &out, &wrong);  // does nothing rather than read past the buffer
}

TEST(CursorShapeTest, MasksAndLimits)
{
  CursorShape cursor;
  Dimension size(10, 3);
  PixelFormat pf;
  ASSERT_TRUE(cursor.setProperties(&size, &pf));
  // Ten pixels need 2 bytes, times 3 rows.
  EXPECT_EQ(6u, cursor.getMaskSize());
  // Windows rows are padded to 16 bits: 10 pixels take 2 bytes either way; 20 pixels 3 vs 4.
  Dimension wide(20, 2);
  ASSERT_TRUE(cursor.setProperties(&wide, &pf));
  // Each row has 3 mask bytes and one byte of padding, 0xEE, which must not reach the stored mask.
  const uint8_t padded[8] = {1, 2, 3, 0xEE, 4, 5, 6, 0xEE};
  cursor.assignMaskFromWindows(padded);
  EXPECT_EQ(0, memcmp("\x01\x02\x03\x04\x05\x06", cursor.getMask(), 6));
  cursor.setHotSpot(4, 1);

  CursorShape copy;
  ASSERT_TRUE(copy.clone(&cursor));
  EXPECT_EQ(0, memcmp(cursor.getMask(), copy.getMask(), 6));
  EXPECT_EQ(Point(4, 1), copy.getHotSpot());

  Dimension huge(5000, 5000);
  // The refusal must also drop the mask cloned just before, leaving no size, no bytes and a null
  // pointer.
  EXPECT_FALSE(copy.setProperties(&huge, &pf));
  EXPECT_TRUE(copy.getDimension().isEmpty());
  EXPECT_EQ(0u, copy.getMaskSize());
  EXPECT_EQ(nullptr, copy.getMask());
  copy.setMask(padded);  // nothing to copy into

  // The reset clears the hot spot set earlier along with the mask.
  cursor.resetToEmpty();
  EXPECT_EQ(Point(0, 0), cursor.getHotSpot());
  EXPECT_EQ(0u, cursor.getMaskSize());
}
