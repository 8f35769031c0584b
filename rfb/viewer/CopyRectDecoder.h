#ifndef RFB_VIEWER_COPYRECTDECODER_H
#define RFB_VIEWER_COPYRECTDECODER_H

#include "rfb/viewer/DecoderOfRectangle.h"

// CopyRect: the area at (source x, source y) of the shown frame buffer moves to the rectangle.
class CopyRectDecoder : public DecoderOfRectangle
{
public:
  explicit CopyRectDecoder(LogWriter *logWriter);

protected:
  bool decode(DataInputStream *input, FrameBuffer *frameBuffer, const Rect *rect) override;
  void update(FrameBuffer *frameBuffer, const FrameBuffer *secondFrameBuffer, const Rect *rect,
              LocalMutex *fbLock) override;

private:
  int m_srcX;
  int m_srcY;
};

#endif
