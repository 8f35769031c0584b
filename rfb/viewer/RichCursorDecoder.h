/*
 * Ties the rich cursor pseudo-encoding's code to PseudoDecoder, which supplies the rest of the
 * behaviour.
 */
#ifndef RFB_VIEWER_RICHCURSORDECODER_H
#define RFB_VIEWER_RICHCURSORDECODER_H

#include "rfb/common/EncodingDefs.h"
#include "rfb/viewer/PseudoDecoder.h"

class RichCursorDecoder : public PseudoDecoder
{
public:
  explicit RichCursorDecoder(LogWriter *logWriter) : PseudoDecoder(logWriter, EncodingDefs::RICH_CURSOR) {}
};

#endif
