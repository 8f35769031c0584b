/*
 * Encodes a rectangle as one background colour followed by the runs of pixels that differ from it.
 * The base class does the tiling and the pixel conversion, and the depth of the converted buffer
 * picks the pixel type for the template. The runs are gathered in a member vector before anything
 * is written, because their number goes out ahead of them.
 */
#include "rfb/server/RreEncoder.h"

#include "rfb/common/EncodingDefs.h"
#include "rfb/server/PixelAccess.h"

RreEncoder::RreEncoder(PixelConverter *converter, DataOutputStream *output)
  : Encoder(converter, output)
{
}

RreEncoder::~RreEncoder()
{
}

int RreEncoder::getCode() const
{
  return EncodingDefs::RRE;
}

void RreEncoder::splitForEncoding(const Rect *rect, std::vector<Rect> *out,
                                  const FrameBuffer *fb, const EncodeOptions *options)
{
  splitIntoTiles(rect, 64, 64, out);
}

void RreEncoder::encodeRectangle(const Rect *rect, const FrameBuffer *fb,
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
void RreEncoder::encode(const Rect *rect, const FrameBuffer *converted)
{
  // Pixels are compared under this mask but written unmasked.
  const PIXEL mask = static_cast<PIXEL>(PixelAccess::colourMask(converted->getPixelFormat()));
  // The top left pixel is the background, without a search for the commonest colour, so the
  // rectangle must hold at least one pixel.
  const PIXEL background =
    PixelAccess::read<PIXEL>(converted->pixelPointer(rect->left, rect->top));
  const PIXEL maskedBackground = background & mask;
  m_subRects.clear();
  int width = rect->getWidth();
  for (int y = 0; y < rect->getHeight(); y++) {
    const uint8_t *row =
      static_cast<const uint8_t *>(converted->pixelPointer(rect->left, rect->top + y));
    for (int x = 0; x < width; x++) {
      PIXEL p = PixelAccess::read<PIXEL>(row + x * sizeof(PIXEL));
      PIXEL masked = p & mask;
      if (masked == maskedBackground) {
        continue;
      }
      // A run grows only within its row: equal pixels at x = 5, 6 and 7 of row 3 become one entry
      // with x 5, y 3, width 3, height 1. Equal rows below start entries of their own.
      if (x > 0 && !m_subRects.empty()) {
        SubRect &last = m_subRects.back();
        PIXEL left = PixelAccess::read<PIXEL>(row + (x - 1) * sizeof(PIXEL)) & mask;
        if (left == masked && last.y == y && last.x + last.width == x &&
            (static_cast<PIXEL>(last.pixel) & mask) == masked) {
          last.width++;
          continue;
        }
      }
      // Positions are relative to the rectangle, and tiles of 64 x 64 keep them well within 16
      // bits.
      m_subRects.push_back(SubRect{p, static_cast<uint16_t>(x), static_cast<uint16_t>(y), 1, 1});
    }
  }
  m_output->writeUInt32(static_cast<uint32_t>(m_subRects.size()));
  PixelAccess::write<PIXEL>(m_output, background);
  for (const SubRect &s : m_subRects) {
    PixelAccess::write<PIXEL>(m_output, static_cast<PIXEL>(s.pixel));
    m_output->writeUInt16(s.x);
    m_output->writeUInt16(s.y);
    m_output->writeUInt16(s.width);
    m_output->writeUInt16(s.height);
  }
}
