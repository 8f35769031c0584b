/*
 * Writes a rectangle as plain pixel rows in the client's format, and lends derived encoders the
 * conversion and tiling steps they share.
 */
#include "rfb/server/Encoder.h"

#include "rfb/common/EncodingDefs.h"

Encoder::Encoder(PixelConverter *converter, DataOutputStream *output)
  : m_converter(converter), m_output(output), m_log(nullptr)
{
}

Encoder::~Encoder()
{
}

int Encoder::getCode() const
{
  return EncodingDefs::RAW;
}

void Encoder::splitForEncoding(const Rect *rect, std::vector<Rect> *out, const FrameBuffer *fb,
                               const EncodeOptions *options)
{
  out->push_back(*rect);
}

const FrameBuffer *Encoder::convert(const Rect *rect, const FrameBuffer *fb)
{
  return m_converter->convert(rect, fb);
}

// Tiles at the right and bottom edges are cut to fit: 150 x 70 in 64 x 64 tiles gives widths 64,
// 64, 22 and heights 64, 6. Both tile sizes must be positive, or the loops never advance.
void Encoder::splitIntoTiles(const Rect *rect, int tileWidth, int tileHeight,
                             std::vector<Rect> *out)
{
  for (int y = rect->top; y < rect->bottom; y += tileHeight) {
    int bottom = std::min(y + tileHeight, rect->bottom);
    for (int x = rect->left; x < rect->right; x += tileWidth) {
      out->push_back(Rect(x, y, std::min(x + tileWidth, rect->right), bottom));
    }
  }
}

void Encoder::encodeRectangle(const Rect *rect, const FrameBuffer *fb,
                              const EncodeOptions *options)
{
  const FrameBuffer *converted = convert(rect, fb);
  size_t rowBytes = static_cast<size_t>(rect->getWidth()) * converted->getBytesPerPixel();
  for (int y = rect->top; y < rect->bottom; y++) {
    // One write for each row, because the rows of a rectangle narrower than the frame buffer are
    // not adjacent in memory.
    m_output->writeFully(converted->pixelPointer(rect->left, y), rowBytes);
  }
}
