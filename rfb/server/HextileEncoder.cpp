#include "rfb/server/HextileEncoder.h"

#include "rfb/common/EncodingDefs.h"
#include "rfb/common/HextileDefs.h"
#include "rfb/server/PixelAccess.h"

namespace {

template <class PIXEL>
inline uint8_t *put(uint8_t *out, PIXEL p)
{
  memcpy(out, &p, sizeof(PIXEL));
  return out + sizeof(PIXEL);
}

// Tiles with more runs than this count their colours before looking for subrectangles.
const int BUSY_RUNS = 140;

// Bits from..to-1 set (both at most 16).
inline uint32_t bitsBetween(int from, int to)
{
  return ((1u << to) - 1) & ~((1u << from) - 1);
}
} // namespace

HextileEncoder::HextileEncoder(PixelConverter *converter, DataOutputStream *output)
  : Encoder(converter, output)
{
}

HextileEncoder::~HextileEncoder()
{
}

int HextileEncoder::getCode() const
{
  return EncodingDefs::HEXTILE;
}

void HextileEncoder::encodeRectangle(const Rect *rect, const FrameBuffer *fb,
                                     const EncodeOptions *options)
{
  const FrameBuffer *converted = convert(rect, fb);
  switch (converted->getBitsPerPixel()) {
  case 8: encode<uint8_t>(rect, converted); break;
  case 16: encode<uint16_t>(rect, converted); break;
  default: encode<uint32_t>(rect, converted); break;
  }
}

template <class PIXEL>
void HextileEncoder::encode(const Rect *rect, const FrameBuffer *converted)
{
  const int bpp = sizeof(PIXEL);
  const int size = HextileDefs::TILE_SIZE;
  PIXEL tile[size * size];
  // Per row of the tile: bit x set where pixel x differs from pixel x - 1, and bit x set where
  // pixel x lies in a subrectangle that started on a row above.
  uint32_t breaks[size];
  uint32_t covered[size];
  bool haveBackground = false, haveForeground = false;
  PIXEL prevBackground = 0, prevForeground = 0;
  m_palette.setMaxColours(48 + 2 * bpp);

  // No tile takes more than its raw form plus a flag byte and two colours.
  size_t tiles = static_cast<size_t>((rect->getWidth() + size - 1) / size) *
                 ((rect->getHeight() + size - 1) / size);
  size_t bound = tiles * (1 + (size * size + 2) * bpp);
  if (m_out.size() < bound) {
    m_out.resize(bound);
  }
  uint8_t *out = m_out.data();

  for (int ty = rect->top; ty < rect->bottom; ty += size) {
    const int h = std::min(size, rect->bottom - ty);
    for (int tx = rect->left; tx < rect->right; tx += size) {
      const int w = std::min(size, rect->right - tx);
      for (int y = 0; y < h; y++) {
        memcpy(&tile[y * w], converted->pixelPointer(tx, ty + y), w * bpp);
        breaks[y] = static_cast<uint32_t>(PixelAccess::runStarts<PIXEL>(&tile[y * w], w));
      }
      const int n = w * h;
      const PIXEL first = tile[0];
      // Rows at the top in the first colour; all of them make a solid tile.
      int topRows = 0;
      while (topRows < h && breaks[topRows] == 0 && tile[topRows * w] == first) {
        topRows++;
      }
      const bool solid = topRows == h;
      bool raw = false;
      PIXEL background = first, foreground = 0;
      bool mono = false;
      int nonBackground = 0;
      int subRectCount = 0;
      if (!solid) {
        // Every subrectangle counts for its colour; the background is the colour that first
        // reached the highest count. The subrectangles not in it never get fewer as more are
        // found, so the tile is known to go raw as soon as they alone outweigh its pixels.
        m_palette.reset();
        int best = -1;
        int bestCount = 0;
        const size_t rawSize = static_cast<size_t>(n) * bpp;
        auto addSubRect = [&](PIXEL c, int x, int y, int sw, int sh) {
          m_subRects[subRectCount++] = SubRect{c, static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                               static_cast<uint8_t>(sw), static_cast<uint8_t>(sh)};
          int i = m_palette.add(c, 1);
          if (i < 0) {
            return false;
          }
          if (m_palette.count(i) > bestCount) {
            bestCount = m_palette.count(i);
            best = i;
          }
          size_t lowest = (subRectCount - bestCount) * (m_palette.size() > 2 ? bpp + 2 : 2) + 1;
          return lowest < rawSize;
        };
        // Each colour of the tile is some subrectangle's colour: more colours than the
        // palette holds make the tile raw before any subrectangle is looked for.
        // Only worth it where the runs are many (as in photographs). The last two colours
        // added are not looked up again (text alternates between two).
        int runs = h;
        for (int y = 0; y < h; y++) {
          runs += __builtin_popcount(breaks[y]);
        }
        PIXEL recent[2] = {first, first};
        raw = m_palette.add(first, 0) < 0;
        for (int y = 0; y < h && !raw && runs > BUSY_RUNS; y++) {
          for (uint32_t starts = breaks[y] | 1; starts != 0 && !raw; starts &= starts - 1) {
            PIXEL c = tile[y * w + __builtin_ctz(starts)];
            if (c != recent[0] && c != recent[1]) {
              raw = m_palette.add(c, 0) < 0;
              recent[1] = recent[0];
              recent[0] = c;
            }
          }
        }
        memset(covered, 0, sizeof(covered));
        if (topRows > 0 && !raw) {
          addSubRect(first, 0, 0, w, topRows);
        }
        const uint32_t rowMask = bitsBetween(0, w);
        for (int y = topRows; y < h && !raw; y++) {
          uint32_t open = ~covered[y] & rowMask;
          while (open != 0 && !raw) {
            const int x = __builtin_ctz(open);
            const PIXEL c = tile[y * w + x];
            // Right while the colour stays and nothing above covers the pixel; then down
            // while the whole span of the next row is that colour and uncovered.
            uint32_t stop = (breaks[y] | covered[y]) & rowMask & ~bitsBetween(0, x + 1);
            const int x2 = stop != 0 ? __builtin_ctz(stop) : w;
            const uint32_t span = bitsBetween(x, x2);
            const uint32_t inside = span & ~(1u << x);
            int y2 = y + 1;
            while (y2 < h && tile[y2 * w + x] == c && (breaks[y2] & inside) == 0 &&
                   (covered[y2] & span) == 0) {
              y2++;
            }
            for (int yy = y + 1; yy < y2; yy++) {
              covered[yy] |= span;
            }
            raw = !addSubRect(c, x, y, x2 - x, y2 - y);
            open &= ~span;
          }
        }
        if (!raw) {
          background = static_cast<PIXEL>(m_palette.colour(best));
          nonBackground = subRectCount - bestCount;
          mono = m_palette.size() == 2;
          size_t encodedSize;
          if (mono) {
            foreground = static_cast<PIXEL>(m_palette.colour(best == 0 ? 1 : 0));
            encodedSize = nonBackground * 2 + 1;
          } else {
            encodedSize = nonBackground * (bpp + 2) + 1;
          }
          raw = encodedSize >= rawSize;
        }
      }
      if (raw) {
        *out++ = HextileDefs::RAW;
        memcpy(out, tile, static_cast<size_t>(n) * bpp);
        out += static_cast<size_t>(n) * bpp;
        haveBackground = haveForeground = false;
        continue;
      }
      uint8_t flags = 0;
      bool writeBackground = !haveBackground || prevBackground != background;
      if (writeBackground) {
        flags |= HextileDefs::BACKGROUND_SPECIFIED;
        haveBackground = true;
        prevBackground = background;
      }
      bool writeForeground = false;
      if (!solid) {
        flags |= HextileDefs::ANY_SUBRECTS;
        if (!mono) {
          flags |= HextileDefs::SUBRECTS_COLOURED;
          haveForeground = false;
        } else if (!haveForeground || prevForeground != foreground) {
          flags |= HextileDefs::FOREGROUND_SPECIFIED;
          writeForeground = true;
          haveForeground = true;
          prevForeground = foreground;
        }
      }
      *out++ = flags;
      if (writeBackground) {
        out = put<PIXEL>(out, background);
      }
      if (writeForeground) {
        out = put<PIXEL>(out, foreground);
      }
      if (!solid) {
        *out++ = static_cast<uint8_t>(nonBackground);
        for (int i = 0; i < subRectCount; i++) {
          const SubRect &s = m_subRects[i];
          if (static_cast<PIXEL>(s.colour) == background) {
            continue;
          }
          if (!mono) {
            out = put<PIXEL>(out, static_cast<PIXEL>(s.colour));
          }
          *out++ = static_cast<uint8_t>((s.x << 4) | s.y);
          *out++ = static_cast<uint8_t>(((s.w - 1) << 4) | (s.h - 1));
        }
      }
    }
  }
  m_output->writeFully(m_out.data(), out - m_out.data());
}
