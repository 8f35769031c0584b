/*
 * Sets, compares and transfers pixel formats. The read and write methods handle the same 16 bytes
 * in the same order, so a change to one must be matched in the other.
 */
#include "rfb/common/PixelFormat.h"

#include "rfb/common/DataInputStream.h"
#include "rfb/common/DataOutputStream.h"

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

PixelFormat PixelFormat::read(DataInputStream *input, bool *trueColour)
{
  PixelFormat pf;
  pf.bitsPerPixel = input->readUInt8();
  pf.colorDepth = input->readUInt8();
  // Any non-zero byte becomes 1, so that isEqualTo does not tell apart two formats that only spell
  // the flag differently.
  pf.bigEndianFlag = input->readUInt8() != 0 ? 1 : 0;
  *trueColour = input->readUInt8() != 0;
  pf.redMax = input->readUInt16();
  pf.greenMax = input->readUInt16();
  pf.blueMax = input->readUInt16();
  pf.redShift = input->readUInt8();
  pf.greenShift = input->readUInt8();
  pf.blueShift = input->readUInt8();
  // The padding is consumed too, which leaves the stream at the item that follows the format.
  uint8_t padding[3];
  input->readFully(padding, sizeof(padding));
  return pf;
}

void PixelFormat::write(DataOutputStream *output) const
{
  // This field has 16 bits in memory but one byte on the wire, as have the depth and the shifts,
  // so only values up to 255 survive the cast.
  output->writeUInt8(static_cast<uint8_t>(bitsPerPixel));
  output->writeUInt8(static_cast<uint8_t>(colorDepth));
  output->writeUInt8(bigEndianFlag);
  output->writeUInt8(1);
  output->writeUInt16(redMax);
  output->writeUInt16(greenMax);
  output->writeUInt16(blueMax);
  output->writeUInt8(static_cast<uint8_t>(redShift));
  output->writeUInt8(static_cast<uint8_t>(greenShift));
  output->writeUInt8(static_cast<uint8_t>(blueShift));
  uint8_t padding[3] = {0, 0, 0};
  output->writeFully(padding, sizeof(padding));
}

bool PixelFormat::isEqualTo(const PixelFormat *other) const
{
  return bitsPerPixel == other->bitsPerPixel && colorDepth == other->colorDepth &&
         redMax == other->redMax && greenMax == other->greenMax && blueMax == other->blueMax &&
         redShift == other->redShift && greenShift == other->greenShift &&
         blueShift == other->blueShift && bigEndianFlag == other->bigEndianFlag;
}
