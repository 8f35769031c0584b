#ifndef RFB_COMMON_PIXELFORMAT_H
#define RFB_COMMON_PIXELFORMAT_H

#include <cstddef>
#include <cstdint>

class DataInputStream;
class DataOutputStream;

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

  // The wire form of ServerInit and SetPixelFormat: 16 bytes, the last three padding.
  static constexpr size_t WIRE_SIZE = 16;
  // Reads the wire form as it stands (nothing is checked); *trueColour receives the
  // true-colour flag, which the format itself does not keep. The big-endian flag becomes 0 or 1.
  static PixelFormat read(DataInputStream *input, bool *trueColour);
  // Writes the wire form with the true-colour flag set.
  void write(DataOutputStream *output) const;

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
