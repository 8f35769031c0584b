#ifndef RFB_VIEWER_RAWDECODER_H
#define RFB_VIEWER_RAWDECODER_H

#include "rfb/viewer/DecoderOfRectangle.h"

// Raw: height rows of width pixels. Large rectangles are shown in bands of about 64 Ki
// pixels so that the window can paint progress.
class RawDecoder : public DecoderOfRectangle
{
public:
  explicit RawDecoder(LogWriter *logWriter);

  bool process(DataInputStream *input, FrameBuffer *frameBuffer,
               FrameBuffer *secondFrameBuffer, const Rect *rect, LocalMutex *fbLock,
               FbUpdateNotifier *notifier) override;

  // Height of one band for a rectangle of that width (0 for an empty width).
  static int bandHeight(int width);

protected:
  bool decode(DataInputStream *input, FrameBuffer *frameBuffer, const Rect *rect) override;
};

#endif
