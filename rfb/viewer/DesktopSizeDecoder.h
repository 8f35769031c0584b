/*
 * Ties the DESKTOP_SIZE encoding number to the PseudoDecoder base and adds no behaviour of its
 * own.
 */
#ifndef RFB_VIEWER_DESKTOPSIZEDECODER_H
#define RFB_VIEWER_DESKTOPSIZEDECODER_H

#include "rfb/common/EncodingDefs.h"
#include "rfb/viewer/PseudoDecoder.h"

class DesktopSizeDecoder : public PseudoDecoder
{
public:
  explicit DesktopSizeDecoder(LogWriter *logWriter) : PseudoDecoder(logWriter, EncodingDefs::DESKTOP_SIZE) {}
};

#endif
