#ifndef RFB_COMMON_PIXELFORMAT_H
#define RFB_COMMON_PIXELFORMAT_H

#include <cstdint>

// How the bits of one pixel are laid out. Compared field by field.
class PixelFormat
{
public:
  // The default format (see initDefault()).
  PixelFormat() { initDefault(); }

  // 32 bits per pixel, depth 24, every maximum 255, shifts red 16, green 8, blue 0,
  // little-endian.
  void initDefault();
  void setNativeByteOrder() { bigEndianFlag = 0; }

  bool isEqualTo(const PixelFormat *other) const;
  bool operator==(const PixelFormat &other) const { return isEqualTo(&other); }
  bool operator!=(const PixelFormat &other) const { return !isEqualTo(&other); }

  uint16_t bitsPerPixel;
  uint16_t colorDepth;
  uint16_t redMax;
  uint16_t greenMax;
  uint16_t blueMax;
  uint16_t redShift;
  uint16_t greenShift;
  uint16_t blueShift;
  uint8_t bigEndianFlag;
};

#endif
