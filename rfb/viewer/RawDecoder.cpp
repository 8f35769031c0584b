#include "rfb/viewer/RawDecoder.h"

#include "rfb/common/EncodingDefs.h"
#include "rfb/common/Exception.h"

RawDecoder::RawDecoder(LogWriter *logWriter)
  : DecoderOfRectangle(logWriter, EncodingDefs::RAW)
{
}

int RawDecoder::bandHeight(int width)
{
  // An empty rectangle has no rows to band (and must not divide by zero).
  return width > 0 ? (width + 65535) / width : 0;
}

bool RawDecoder::process(DataInputStream *input, FrameBuffer *frameBuffer,
                         FrameBuffer *secondFrameBuffer, const Rect *rect, LocalMutex *fbLock,
                         FbUpdateNotifier *notifier)
{
  if (rect->isEmpty()) {
    return true;
  }
  int band = bandHeight(rect->getWidth());
  int top = rect->top;
  while (top + band + band / 2 < rect->bottom) {
    Rect part(rect->left, top, rect->right, top + band);
    DecoderOfRectangle::process(input, frameBuffer, secondFrameBuffer, &part, fbLock, notifier);
    top += band;
  }
  Rect last(rect->left, top, rect->right, rect->bottom);
  return DecoderOfRectangle::process(input, frameBuffer, secondFrameBuffer, &last, fbLock,
                                     notifier);
}

bool RawDecoder::decode(DataInputStream *input, FrameBuffer *frameBuffer, const Rect *rect)
{
  if (!isInside(frameBuffer, *rect)) {
    throw Exception(L"Error in protocol: incorrect size of rectangle");
  }
  size_t rowBytes = static_cast<size_t>(rect->getWidth()) * frameBuffer->getBytesPerPixel();
  if (rowBytes == 0) {
    return true;
  }
  if (rowBytes == frameBuffer->getBytesPerRow()) {
    // Whole rows lie one after another: one read, which a large band takes past the
    // read-ahead buffer straight into the frame buffer.
    input->readFully(frameBuffer->pixelPointer(rect->left, rect->top),
                     rowBytes * rect->getHeight());
    return true;
  }
  for (int y = rect->top; y < rect->bottom; y++) {
    input->readFully(frameBuffer->pixelPointer(rect->left, y), rowBytes);
  }
  return true;
}
