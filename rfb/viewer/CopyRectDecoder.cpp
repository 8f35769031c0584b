#include "rfb/viewer/CopyRectDecoder.h"

#include "rfb/common/AutoLock.h"
#include "rfb/common/EncodingDefs.h"

CopyRectDecoder::CopyRectDecoder(LogWriter *logWriter)
  : DecoderOfRectangle(logWriter, EncodingDefs::COPYRECT), m_srcX(0), m_srcY(0)
{
}

bool CopyRectDecoder::decode(DataInputStream *input, FrameBuffer *frameBuffer, const Rect *rect)
{
  // The wire fields are U16; values beyond the frame buffer are clipped by the move.
  m_srcX = input->readUInt16();
  m_srcY = input->readUInt16();
  return true;
}

void CopyRectDecoder::update(FrameBuffer *frameBuffer, const FrameBuffer *secondFrameBuffer,
                             const Rect *rect, LocalMutex *fbLock)
{
  AutoLock al(fbLock);
  frameBuffer->move(rect, m_srcX, m_srcY);
}
