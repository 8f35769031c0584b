/*
 * Cuts a rectangle into strips and sends each through the wrapped Tight encoder, as JPEG where the
 * client and both pixel formats allow it.
 */
#include "rfb/server/JpegEncoder.h"

JpegEncoder::JpegEncoder(TightEncoder *tight, PixelConverter *converter,
                         DataOutputStream *output)
  : Encoder(converter, output), m_tight(tight)
{
}

JpegEncoder::~JpegEncoder()
{
}

int JpegEncoder::getCode() const
{
  return m_tight->getCode();
}

void JpegEncoder::splitForEncoding(const Rect *rect, std::vector<Rect> *out,
                                   const FrameBuffer *fb, const EncodeOptions *options)
{
  int stripWidth = std::min(rect->getWidth(), 2048);
  if (stripWidth <= 0) {
    return;
  }
  // A 3000 pixel wide rectangle gives strips 2048 and 952 wide, both with the height computed for
  // 2048. At least one row keeps splitIntoTiles advancing.
  int stripHeight = std::max(1, TightEncoder::MAX_JPEG_AREA / stripWidth);
  splitIntoTiles(rect, stripWidth, stripHeight, out);
}

void JpegEncoder::encodeRectangle(const Rect *rect, const FrameBuffer *fb,
                                  const EncodeOptions *options)
{
  if (options->jpegEnabled() && fb->getBitsPerPixel() >= 16 &&
      m_converter->getDstBitsPerPixel() >= 16) {
    // Level 6, also the default, becomes quality 65, and level 9 becomes 95.
    m_tight->sendJpegRect(rect, fb, options->getJpegQualityLevel(6) * 10 + 5);
  } else {
    m_tight->encodeRectangle(rect, fb, options);
  }
}
