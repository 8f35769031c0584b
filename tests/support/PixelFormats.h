#ifndef TESTS_SUPPORT_PIXELFORMATS_H
#define TESTS_SUPPORT_PIXELFORMATS_H

#include "rfb/common/PixelFormat.h"

// Pixel formats the remote-desktop tests and fuzz targets use besides the default 32-bit one,
// written out field by field so that they do not depend on the code under test.

// 16 bits, 5 of red at shift 11, 6 of green at 5, 5 of blue at 0, little-endian.
inline PixelFormat format565()
{
  PixelFormat pf;
  pf.bitsPerPixel = 16;
  pf.colorDepth = 16;
  pf.redMax = 31;
  pf.greenMax = 63;
  pf.blueMax = 31;
  pf.redShift = 11;
  pf.greenShift = 5;
  pf.blueShift = 0;
  pf.bigEndianFlag = 0;
  return pf;
}

// 8 bits, 3 of red at shift 0, 3 of green at 3, 2 of blue at 6: also the layout of the
// 256-entry colour map a server gives a viewer without true colour.
inline PixelFormat format332()
{
  PixelFormat pf;
  pf.bitsPerPixel = 8;
  pf.colorDepth = 8;
  pf.redMax = 7;
  pf.greenMax = 7;
  pf.blueMax = 3;
  pf.redShift = 0;
  pf.greenShift = 3;
  pf.blueShift = 6;
  pf.bigEndianFlag = 0;
  return pf;
}

#endif
