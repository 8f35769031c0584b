#ifndef RFB_COMMON_ENCODINGDEFS_H
#define RFB_COMMON_ENCODINGDEFS_H

#include <cstdint>

// Encoding numbers of rectangle headers and of SetEncodings.
class EncodingDefs
{
public:
  static constexpr int32_t RAW = 0;
  static constexpr int32_t COPYRECT = 1;
  static constexpr int32_t RRE = 2;
  static constexpr int32_t HEXTILE = 5;
  static constexpr int32_t TIGHT = 7;
  static constexpr int32_t ZRLE = 16;
  // The image-cache extension: a U32 slot whose stored image fills the rectangle.
  static constexpr int32_t CACHED_RECT = 100;
  // Counted as a rectangle encoding; nobody sends it.
  static constexpr int32_t RESERVED_101 = 101;

  static constexpr int32_t DESKTOP_SIZE = -223;
  static constexpr int32_t LAST_RECT = -224;
  static constexpr int32_t POINTER_POS = -232;
  static constexpr int32_t RICH_CURSOR = -239;
  static constexpr int32_t COMPR_LEVEL_0 = -256;
  static constexpr int32_t COMPR_LEVEL_9 = -247;
  static constexpr int32_t QUALITY_LEVEL_0 = -32;
  static constexpr int32_t QUALITY_LEVEL_9 = -23;

  // True for every number that is not a rectangle encoding (0, 1, 2, 5, 7, 16, 100, 101).
  static bool isPseudo(int32_t encoding)
  {
    switch (encoding) {
    case RAW: case COPYRECT: case RRE: case HEXTILE: case TIGHT: case ZRLE:
    case CACHED_RECT: case RESERVED_101:
      return false;
    default:
      return true;
    }
  }

  // Slots of the image cache that both ends keep in step.
  static constexpr int CACHE_SLOTS = 1024;
};

#endif
