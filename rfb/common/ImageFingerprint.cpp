/*
 * Reduces a rectangle of the frame buffer to 64 bits by sampling an 8 by 8 grid of pixels, turning
 * each into grey and marking those that reach the mean. Fingerprints are equal when the bits and
 * the size agree, so different images can share one.
 */
#include "rfb/common/ImageFingerprint.h"

#include <cstring>

bool ImageFingerprint::isEqualTo(const ImageFingerprint &other) const
{
  return memcmp(hash, other.hash, sizeof(hash)) == 0 && width == other.width &&
         height == other.height;
}

ImageFingerprint ImageFingerprint::compute(const Rect *rect, const FrameBuffer *fb)
{
  ImageFingerprint fp;
  fp.width = static_cast<uint16_t>(rect->getWidth());
  fp.height = static_cast<uint16_t>(rect->getHeight());
  Dimension dim = fb->getDimension();
  if (rect->isEmpty() || rect->left < 0 || rect->top < 0 || rect->right > dim.width ||
      rect->bottom > dim.height) {
    return fp;
  }
  PixelFormat pf = fb->getPixelFormat();
  size_t bpp = pf.bitsPerPixel / 8;
  // Steps of one eighth keep the last sample inside: a width of 20 gives columns 0, 2, 5, 7, 10,
  // 12, 15 and 17, and a width of 4 samples each column twice.
  float rowStep = rect->getHeight() * 0.125f;
  float colStep = rect->getWidth() * 0.125f;
  int rows[8];
  int cols[8];
  for (int k = 0; k < 8; k++) {
    rows[k] = static_cast<int>(k * rowStep);
    cols[k] = static_cast<int>(k * colStep);
  }
  unsigned grey[64];
  unsigned sum = 0;
  for (int j = 0; j < 8; j++) {
    for (int k = 0; k < 8; k++) {
      const uint8_t *p = static_cast<const uint8_t *>(
        const_cast<FrameBuffer *>(fb)->pixelPointer(rect->left + cols[k], rect->top + rows[j]));
      uint32_t pixel = 0;
      for (size_t i = 0; i < bpp && i < 4; i++) {
        pixel |= static_cast<uint32_t>(p[i]) << (8 * i);
      }
      unsigned r = (pixel >> pf.redShift) & pf.redMax;
      unsigned g = (pixel >> pf.greenShift) & pf.greenMax;
      unsigned b = (pixel >> pf.blueShift) & pf.blueMax;
      grey[j * 8 + k] = (r * 30 + g * 59 + b * 11) / 100;
      sum += grey[j * 8 + k];
    }
  }
  unsigned mean = sum / 64;
  for (int j = 0; j < 8; j++) {
    uint8_t byte = 0;
    for (int k = 0; k < 8; k++) {
      // A sample equal to the mean sets its bit, so a plain rectangle hashes to 0xFF in every
      // byte.
      if (grey[j * 8 + k] >= mean) {
        byte |= static_cast<uint8_t>(0x80 >> k);
      }
    }
    fp.hash[j] = byte;
  }
  return fp;
}
