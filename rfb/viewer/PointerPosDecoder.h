/*
 * Lets the viewer announce POINTER_POS; the core takes the position from the rectangle header
 * itself.
 */
#ifndef RFB_VIEWER_POINTERPOSDECODER_H
#define RFB_VIEWER_POINTERPOSDECODER_H

#include "rfb/common/EncodingDefs.h"
#include "rfb/viewer/PseudoDecoder.h"

class PointerPosDecoder : public PseudoDecoder
{
public:
  explicit PointerPosDecoder(LogWriter *logWriter) : PseudoDecoder(logWriter, EncodingDefs::POINTER_POS) {}
};

#endif
