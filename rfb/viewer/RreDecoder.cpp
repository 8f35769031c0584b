/*
 * Paints an RRE rectangle as it is read, background first and then each subrectangle in arrival
 * order, so later ones cover earlier ones.
 */
#include "rfb/viewer/RreDecoder.h"

#include "rfb/common/EncodingDefs.h"

RreDecoder::RreDecoder(LogWriter *logWriter)
  : DecoderOfRectangle(logWriter, EncodingDefs::RRE)
{
}

bool RreDecoder::decode(DataInputStream *input, FrameBuffer *frameBuffer, const Rect *rect)
{
  size_t bpp = frameBuffer->getBytesPerPixel();
  uint32_t count = input->readUInt32();
  uint32_t background = readPixel(input, bpp);
  fillRect(frameBuffer, *rect, background);
  for (uint32_t i = 0; i < count; i++) {
    uint32_t pixel = readPixel(input, bpp);
    int x = input->readUInt16();
    int y = input->readUInt16();
    int w = input->readUInt16();
    int h = input->readUInt16();
    // Subrectangles never paint outside their rectangle.
    Rect sub(rect->left + x, rect->top + y, rect->left + x + w, rect->top + y + h);
    // With a rectangle spanning 100 to 150, x 40 and w 20 give 140 to 160, cut to 150.
    fillRect(frameBuffer, sub.intersection(rect), pixel);
  }
  return true;
}
