#ifndef RFB_VIEWER_PSEUDODECODER_H
#define RFB_VIEWER_PSEUDODECODER_H

#include "rfb/viewer/Decoder.h"

// A pseudo-encoding that the viewer announces in SetEncodings; the viewer core handles its
// pseudo-rectangles itself.
class PseudoDecoder : public Decoder
{
public:
  PseudoDecoder(LogWriter *logWriter, int32_t code) : Decoder(logWriter, code) {}
  bool isPseudo() const override { return true; }
};

#endif
