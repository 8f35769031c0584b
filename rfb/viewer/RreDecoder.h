#ifndef RFB_VIEWER_RREDECODER_H
#define RFB_VIEWER_RREDECODER_H

#include "rfb/viewer/DecoderOfRectangle.h"

// RRE: a background pixel, then subrectangles filled with their own pixels.
class RreDecoder : public DecoderOfRectangle
{
public:
  explicit RreDecoder(LogWriter *logWriter);

protected:
  bool decode(DataInputStream *input, FrameBuffer *frameBuffer, const Rect *rect) override;
};

#endif
