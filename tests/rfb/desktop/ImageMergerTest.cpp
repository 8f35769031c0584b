#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rfb/desktop/ImageMerger.h"

namespace {

struct MergeCase
{
  const char *name;
  int bitsPerPixel;
  Rect area;                    // what the image covers, inside a 200 x 100 frame buffer
  std::vector<Rect> differing;  // where the image differs from the frame buffer
};

// Tiles of the frame buffer's grid, cut to the area, that hold a pixel of the rectangle.
void addTiles(const Rect &r, const Rect &area, Region *tiles)
{
  const int t = ImageMerger::TILE;
  for (int y = r.top / t * t; y < r.bottom; y += t) {
    for (int x = r.left / t * t; x < r.right; x += t) {
      const Rect tile = Rect(x, y, x + t, y + t).intersection(&area);
      tiles->addRect(&tile);
    }
  }
}

// The merger leaves the frame buffer equal to the image inside the area and untouched outside,
// and reports every pixel that differed, within the tiles that held a difference and no others:
// for unaligned areas, rows padded as X pads them (16 bits, odd widths) and changes on tile
// edges.
TEST(ImageMerger, WritesTheImageAndReportsOnlyTilesThatDiffer)
{
  const std::vector<MergeCase> cases = {
    {"nothing differs", 32, Rect(0, 0, 200, 100), {}},
    {"one pixel", 32, Rect(0, 0, 200, 100), {Rect(37, 45, 38, 46)}},
    {"first and last pixel of an unaligned area", 32, Rect(5, 3, 171, 99),
     {Rect(5, 3, 6, 4), Rect(170, 98, 171, 99)}},
    {"blocks across tile edges", 32, Rect(0, 0, 200, 100),
     {Rect(20, 20, 70, 40), Rect(150, 60, 200, 100)}},
    {"last pixel of a tile and first of the next", 32, Rect(0, 0, 200, 100),
     {Rect(63, 31, 64, 32), Rect(64, 32, 65, 33)}},
    {"16 bits per pixel, odd width", 16, Rect(3, 1, 104, 90),
     {Rect(60, 30, 61, 31), Rect(3, 89, 104, 90)}},
    {"everything differs", 32, Rect(0, 0, 200, 100), {Rect(0, 0, 200, 100)}},
  };
  for (const MergeCase &c : cases) {
    SCOPED_TRACE(c.name);
    FrameBuffer target;
    PixelFormat pf;
    if (c.bitsPerPixel == 16) {
      pf.bitsPerPixel = 16;
      pf.colorDepth = 16;
    }
    const Dimension size(200, 100);
    ASSERT_TRUE(target.setProperties(&size, &pf));
    uint8_t *bytes = static_cast<uint8_t *>(target.getBuffer());
    for (size_t i = 0; i < target.getBufferSize(); i++) {
      bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    FrameBuffer before;
    ASSERT_TRUE(before.clone(&target));

    // The image as X hands it over: rows padded to four bytes, the differing pixels inverted.
    const int bpp = target.getBytesPerPixel();
    const size_t stride = (static_cast<size_t>(c.area.getWidth()) * bpp + 3) / 4 * 4;
    std::vector<uint8_t> image(stride * c.area.getHeight(), 0xEE);
    for (int y = c.area.top; y < c.area.bottom; y++) {
      memcpy(&image[stride * (y - c.area.top)], target.pixelPointer(c.area.left, y),
             static_cast<size_t>(c.area.getWidth()) * bpp);
    }
    Region differing;
    Region allowed;
    for (const Rect &r : c.differing) {
      differing.addRect(&r);
      addTiles(r, c.area, &allowed);
      for (int y = r.top; y < r.bottom; y++) {
        for (int i = (r.left - c.area.left) * bpp; i < (r.right - c.area.left) * bpp; i++) {
          image[stride * (y - c.area.top) + i] ^= 0xFF;
        }
      }
    }

    Region changed;
    ImageMerger::merge(c.area, image.data(), stride, &target, &changed);

    for (int y = 0; y < 100; y++) {
      for (int x = 0; x < 200; x++) {
        const uint8_t *got = static_cast<const uint8_t *>(target.pixelPointer(x, y));
        const uint8_t *want =
          c.area.isPointInRect(x, y)
            ? &image[stride * (y - c.area.top) + static_cast<size_t>(x - c.area.left) * bpp]
            : static_cast<const uint8_t *>(before.pixelPointer(x, y));
        ASSERT_EQ(0, memcmp(got, want, bpp)) << x << "," << y;
      }
    }
    Region missed(differing);
    missed.subtract(&changed);
    EXPECT_TRUE(missed.isEmpty()) << "a changed pixel is not reported";
    Region extra(changed);
    extra.subtract(&allowed);
    EXPECT_TRUE(extra.isEmpty()) << "a tile without a change is reported";
  }
}

} // namespace
