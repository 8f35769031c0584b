#ifndef RFB_VIEWER_DECODEROFRECTANGLE_H
#define RFB_VIEWER_DECODEROFRECTANGLE_H

#include "rfb/common/DataInputStream.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/LocalMutex.h"
#include "rfb/common/Rect.h"
#include "rfb/viewer/Decoder.h"

class FbUpdateNotifier;

// A decoder of one rectangle encoding. The viewer core has checked that the rectangle lies
// inside the frame buffers. Decoding writes the decoding frame buffer (the core's thread
// only); the result is copied into the shown frame buffer under the frame-buffer lock and the
// notifier is told.
class DecoderOfRectangle : public Decoder
{
public:
  DecoderOfRectangle(LogWriter *logWriter, int32_t code);
  bool isPseudo() const override { return false; }

  // decode, then (only when the rectangle was decoded) update and notify. Returns false when
  // the rectangle could not be decoded: it is then neither shown nor fit for the image cache.
  // The notifier may be null (tools that decode without a window).
  virtual bool process(DataInputStream *input, FrameBuffer *frameBuffer,
                       FrameBuffer *secondFrameBuffer, const Rect *rect, LocalMutex *fbLock,
                       FbUpdateNotifier *notifier);

protected:
  // Reads the payload and writes the rectangle's pixels into the frame buffer. Returns false
  // when the payload was consumed but the pixels are undefined.
  virtual bool decode(DataInputStream *input, FrameBuffer *frameBuffer, const Rect *rect) = 0;
  virtual void update(FrameBuffer *frameBuffer, const FrameBuffer *secondFrameBuffer,
                      const Rect *rect, LocalMutex *fbLock);
  virtual void notify(FbUpdateNotifier *notifier, const Rect *rect);

  // Pixels as the frame buffer holds them: bytes-per-pixel bytes in memory order.
  static uint32_t readPixel(DataInputStream *input, size_t bytesPerPixel);
  static void fillRect(FrameBuffer *fb, const Rect &rect, uint32_t pixel);
  static void storePixel(uint8_t *dst, uint32_t pixel, size_t bytesPerPixel);
  // Fills a rectangle that the caller has already clipped to the frame buffer.
  static void fillClipped(FrameBuffer *fb, const Rect &rect, uint32_t pixel);
  // Fills height rows of width pixels, the first at `first`, rows `stride` bytes apart.
  static void fillRows(uint8_t *first, size_t stride, int width, int height, uint32_t pixel,
                       size_t bytesPerPixel);
  // The pixel at p, bytes-per-pixel bytes in memory order.
  static uint32_t loadPixel(const uint8_t *p, size_t bytesPerPixel);
  static bool isInside(const FrameBuffer *fb, const Rect &rect);
  // Turns count three-byte pixels (first byte lowest) into 32-bit pixels shifted left by
  // shift bits, or, with swapOuter, with the first and third byte exchanged (and no shift).
  static void expandTriplets(const uint8_t *in, uint8_t *out, size_t count, unsigned shift,
                             bool swapOuter = false);
  // Whether the processor has the byte shuffle (SSSE3) that the fast pixel loops use.
  static bool hasByteShuffle();
};

#endif
