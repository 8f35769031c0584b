#ifndef RFB_VIEWER_HEXTILEDECODER_H
#define RFB_VIEWER_HEXTILEDECODER_H

#include "rfb/viewer/DecoderOfRectangle.h"

// Hextile: tiles of 16 x 16 pixels, each raw or a background with subrectangles.
class HexTileDecoder : public DecoderOfRectangle
{
public:
  explicit HexTileDecoder(LogWriter *logWriter);

protected:
  bool decode(DataInputStream *input, FrameBuffer *frameBuffer, const Rect *rect) override;
};

#endif
