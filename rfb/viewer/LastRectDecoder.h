/*
 * Gives the registry a LAST_RECT code to announce; the core ends an update on it.
 */
#ifndef RFB_VIEWER_LASTRECTDECODER_H
#define RFB_VIEWER_LASTRECTDECODER_H

#include "rfb/common/EncodingDefs.h"
#include "rfb/viewer/PseudoDecoder.h"

class LastRectDecoder : public PseudoDecoder
{
public:
  explicit LastRectDecoder(LogWriter *logWriter) : PseudoDecoder(logWriter, EncodingDefs::LAST_RECT) {}
};

#endif
