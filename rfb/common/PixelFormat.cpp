#include "rfb/common/PixelFormat.h"

void PixelFormat::initDefault()
{
  bitsPerPixel = 32;
  colorDepth = 24;
  redMax = 255;
  greenMax = 255;
  blueMax = 255;
  redShift = 16;
  greenShift = 8;
  blueShift = 0;
  bigEndianFlag = 0;
}

bool PixelFormat::isEqualTo(const PixelFormat *other) const
{
  return bitsPerPixel == other->bitsPerPixel && colorDepth == other->colorDepth &&
         redMax == other->redMax && greenMax == other->greenMax && blueMax == other->blueMax &&
         redShift == other->redShift && greenShift == other->greenShift &&
         blueShift == other->blueShift && bigEndianFlag == other->bigEndianFlag;
}
