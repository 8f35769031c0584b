#ifndef RFB_COMMON_TIGHTDEFS_H
#define RFB_COMMON_TIGHTDEFS_H

#include <cstddef>
#include <cstdint>

// Tight: each rectangle starts with a control byte. Its low four bits reset zlib streams 0-3;
// its high four bits are the kind of rectangle: up to 7 a basic one (bits 0-1 the zlib stream,
// bit 2 an explicit filter byte follows), FILL or JPEG.
class TightDefs
{
public:
  static constexpr uint8_t FILL = 8;
  static constexpr uint8_t JPEG = 9;
  static constexpr uint8_t MAX_TYPE = 9;
  static constexpr uint8_t EXPLICIT_FILTER = 4;

  static constexpr uint8_t FILTER_COPY = 0;
  static constexpr uint8_t FILTER_PALETTE = 1;
  static constexpr uint8_t FILTER_GRADIENT = 2;

  // Shorter data goes uncompressed.
  static constexpr size_t MIN_TO_COMPRESS = 12;

  // The control byte of a rectangle of this kind, resetting no stream.
  static constexpr uint8_t control(uint8_t type) { return static_cast<uint8_t>(type << 4); }
};

#endif
