#include "rfb/server/HextileEncoder.h"

#include "rfb/common/EncodingDefs.h"
#include "rfb/common/HextileDefs.h"
#include "rfb/server/PixelAccess.h"

namespace {

template <class PIXEL>
void put(std::vector<uint8_t> *out, PIXEL p)
{
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&p);
  out->insert(out->end(), b, b + sizeof(PIXEL));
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
  PIXEL tile[256];
  bool covered[256];
  bool haveBackground = false, haveForeground = false;
  PIXEL prevBackground = 0, prevForeground = 0;
  m_out.clear();
  m_palette.setMaxColours(48 + 2 * bpp);

  const int size = HextileDefs::TILE_SIZE;
  for (int ty = rect->top; ty < rect->bottom; ty += size) {
    int h = std::min(size, rect->bottom - ty);
    for (int tx = rect->left; tx < rect->right; tx += size) {
      int w = std::min(size, rect->right - tx);
      for (int y = 0; y < h; y++) {
        memcpy(&tile[y * w], converted->pixelPointer(tx, ty + y), w * bpp);
      }
      const int n = w * h;
      PIXEL first = tile[0];
      bool solid = true;
      for (int i = 1; i < n && solid; i++) {
        solid = tile[i] == first;
      }
      bool raw = false;
      PIXEL background = first, foreground = 0;
      bool mono = false;
      int nonBackground = 0;
      size_t encodedSize = 0;
      m_subRects.clear();
      m_palette.reset();
      if (!solid) {
        int topRows = 0;
        for (int y = 0; y < h; y++) {
          bool same = true;
          for (int x = 0; x < w && same; x++) {
            same = tile[y * w + x] == first;
          }
          if (!same) {
            break;
          }
          topRows++;
        }
        memset(covered, 0, sizeof(covered));
        if (topRows > 0) {
          m_subRects.push_back(SubRect{first, 0, 0, static_cast<uint8_t>(w),
                                       static_cast<uint8_t>(topRows)});
          m_palette.insert(first, 1);
        }
        for (int y = topRows; y < h && !raw; y++) {
          for (int x = 0; x < w && !raw;) {
            if (covered[y * w + x]) {
              x++;
              continue;
            }
            PIXEL c = tile[y * w + x];
            int x2 = x + 1;
            while (x2 < w && tile[y * w + x2] == c && !covered[y * w + x2]) {
              x2++;
            }
            int y2 = y + 1;
            for (; y2 < h; y2++) {
              bool same = true;
              for (int i = x; i < x2 && same; i++) {
                same = tile[y2 * w + i] == c && !covered[y2 * w + i];
              }
              if (!same) {
                break;
              }
            }
            for (int yy = y + 1; yy < y2; yy++) {
              memset(&covered[yy * w + x], 1, x2 - x);
            }
            m_subRects.push_back(SubRect{c, static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                         static_cast<uint8_t>(x2 - x),
                                         static_cast<uint8_t>(y2 - y)});
            if (m_palette.insert(c, 1) == 0) {
              raw = true;
            }
            x = x2;
          }
        }
        if (!raw) {
          background = static_cast<PIXEL>(m_palette.getEntry(0));
          for (const SubRect &s : m_subRects) {
            if (static_cast<PIXEL>(s.colour) != background) {
              nonBackground++;
            }
          }
          mono = m_palette.getNumColours() == 2;
          if (mono) {
            foreground = static_cast<PIXEL>(m_palette.getEntry(1));
            encodedSize = nonBackground * 2 + 1;
          } else {
            encodedSize = nonBackground * (bpp + 2) + 1;
          }
          if (encodedSize >= static_cast<size_t>(n * bpp)) {
            raw = true;
          }
        }
      }
      if (raw) {
        m_out.push_back(HextileDefs::RAW);
        const uint8_t *b = reinterpret_cast<const uint8_t *>(tile);
        m_out.insert(m_out.end(), b, b + n * bpp);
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
      m_out.push_back(flags);
      if (writeBackground) {
        put<PIXEL>(&m_out, background);
      }
      if (writeForeground) {
        put<PIXEL>(&m_out, foreground);
      }
      if (!solid) {
        m_out.push_back(static_cast<uint8_t>(nonBackground));
        for (const SubRect &s : m_subRects) {
          if (static_cast<PIXEL>(s.colour) == background) {
            continue;
          }
          if (!mono) {
            put<PIXEL>(&m_out, static_cast<PIXEL>(s.colour));
          }
          m_out.push_back(static_cast<uint8_t>((s.x << 4) | s.y));
          m_out.push_back(static_cast<uint8_t>(((s.w - 1) << 4) | (s.h - 1)));
        }
      }
    }
  }
  m_output->writeFully(m_out.data(), m_out.size());
}
