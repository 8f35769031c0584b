#ifndef RFB_COMMON_HEXTILEDEFS_H
#define RFB_COMMON_HEXTILEDEFS_H

#include <cstdint>

// Hextile: the rectangle goes in tiles of 16 x 16 pixels, row by row; each tile starts with a
// byte of these flags.
class HextileDefs
{
public:
  static constexpr int TILE_SIZE = 16;

  static constexpr uint8_t RAW = 1;
  static constexpr uint8_t BACKGROUND_SPECIFIED = 2;
  static constexpr uint8_t FOREGROUND_SPECIFIED = 4;
  static constexpr uint8_t ANY_SUBRECTS = 8;
  static constexpr uint8_t SUBRECTS_COLOURED = 16;
};

#endif
