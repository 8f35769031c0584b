/*
 * Carries one rectangle from the stream to the window and supplies pixel helpers for the decoders
 * built on it. process() lets the subclass decode into the second frame buffer without taking the
 * lock, copies the finished rectangle into the first one under fbLock, and then tells the
 * notifier. readPixel, loadPixel and storePixel share one form of pixel: a uint32_t whose lowest
 * byte comes first in memory. expandTriplets widens three-byte pixels, using SSSE3 where it can
 * and a portable loop for whatever remains.
 */
#include "rfb/viewer/DecoderOfRectangle.h"

#include "rfb/common/AutoLock.h"
#include "rfb/viewer/FbUpdateNotifier.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

DecoderOfRectangle::DecoderOfRectangle(LogWriter *logWriter, int32_t code)
  : Decoder(logWriter, code)
{
}

bool DecoderOfRectangle::process(DataInputStream *input, FrameBuffer *frameBuffer,
                                 FrameBuffer *secondFrameBuffer, const Rect *rect,
                                 LocalMutex *fbLock, FbUpdateNotifier *notifier)
{
  // A failed decode stops here, so the shown frame buffer keeps its old pixels and the window
  // hears nothing.
  if (!decode(input, secondFrameBuffer, rect)) {
    return false;
  }
  update(frameBuffer, secondFrameBuffer, rect, fbLock);
  // Comes after the copy, since the notifier's thread may read the shown frame buffer as soon as
  // it is told. update() has released fbLock by then.
  notify(notifier, rect);
  return true;
}

void DecoderOfRectangle::update(FrameBuffer *frameBuffer, const FrameBuffer *secondFrameBuffer,
                                const Rect *rect, LocalMutex *fbLock)
{
  AutoLock al(fbLock);
  frameBuffer->copyFrom(rect, secondFrameBuffer, rect->left, rect->top);
}

void DecoderOfRectangle::notify(FbUpdateNotifier *notifier, const Rect *rect)
{
  if (notifier != nullptr) {
    notifier->notifyRegionChange(rect);
  }
}

uint32_t DecoderOfRectangle::readPixel(DataInputStream *input, size_t bytesPerPixel)
{
  // Bytes that are not read stay zero: two bytes 0x34 0x12 give 0x1234. bytesPerPixel must not
  // exceed the four bytes of the array.
  uint8_t bytes[4] = {0, 0, 0, 0};
  input->readFully(bytes, bytesPerPixel);
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void DecoderOfRectangle::storePixel(uint8_t *dst, uint32_t pixel, size_t bytesPerPixel)
{
  // Falls from the highest byte down: size 4 writes bytes 3, 2, 1 and 0, size 2 writes 1 and 0,
  // and any other size writes byte 0 alone.
  switch (bytesPerPixel) {
  case 4:
    dst[3] = static_cast<uint8_t>(pixel >> 24);
    dst[2] = static_cast<uint8_t>(pixel >> 16);
    // fall through
  case 2:
    dst[1] = static_cast<uint8_t>(pixel >> 8);
    // fall through
  default:
    dst[0] = static_cast<uint8_t>(pixel);
  }
}

void DecoderOfRectangle::fillRect(FrameBuffer *fb, const Rect &rect, uint32_t pixel)
{
  fb->fillRect(&rect, pixel);
}

void DecoderOfRectangle::fillClipped(FrameBuffer *fb, const Rect &rect, uint32_t pixel)
{
  if (rect.isEmpty()) {
    return;
  }
  fillRows(static_cast<uint8_t *>(fb->pixelPointer(rect.left, rect.top)), fb->getBytesPerRow(),
           rect.getWidth(), rect.getHeight(), pixel, fb->getBytesPerPixel());
}

void DecoderOfRectangle::fillRows(uint8_t *first, size_t stride, int width, int height,
                                  uint32_t pixel, size_t bytesPerPixel)
{
  uint8_t *row = first;
  for (int y = 0; y < height; y++, row += stride) {
    // The constant size lets the compiler turn each copy into a plain store, and memcpy asks no
    // alignment of the row.
    if (bytesPerPixel == 4) {
      for (int x = 0; x < width; x++) {
        memcpy(row + x * 4, &pixel, 4);
      }
    } else {
      for (int x = 0; x < width; x++) {
        storePixel(row + x * bytesPerPixel, pixel, bytesPerPixel);
      }
    }
  }
}

uint32_t DecoderOfRectangle::loadPixel(const uint8_t *p, size_t bytesPerPixel)
{
  // The inverse of storePixel, with the same three cases; bytes a smaller pixel lacks read as
  // zero.
  switch (bytesPerPixel) {
  case 4:
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  case 2:
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
  default:
    return p[0];
  }
}

bool DecoderOfRectangle::isInside(const FrameBuffer *fb, const Rect &rect)
{
  Dimension dim = fb->getDimension();
  // The right and bottom edges are exclusive, so a rectangle ending exactly at the width or height
  // passes, as does an empty one within the bounds.
  return rect.left >= 0 && rect.top >= 0 && rect.left <= rect.right &&
         rect.top <= rect.bottom && rect.right <= dim.width && rect.bottom <= dim.height;
}

namespace {
// With SWAP the outer bytes change places and shift is ignored: 0x112233 becomes 0x332211. Without
// it a shift of 8 gives 0x11223300; shift must stay below 32, the width of the value.
template <bool SWAP>
void expand(const uint8_t *in, uint8_t *out, size_t count, unsigned shift)
{
  auto place = [shift](uint32_t v) {
    return SWAP ? (v >> 16 & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16 : v << shift;
  };
  size_t i = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Four pixels from three words.
  for (; i + 4 <= count; i += 4, in += 12, out += 16) {
    uint32_t w[3];
    memcpy(w, in, 12);
    // Pixel 1 joins the top byte of w[0] to the low two of w[1]; pixel 2 joins the top two of w[1]
    // to the low one of w[2]. The masks cut off the neighbour's bytes. This split holds only for
    // little-endian words.
    uint32_t p[4] = {place(w[0] & 0xFFFFFF), place(((w[0] >> 24) | (w[1] << 8)) & 0xFFFFFF),
                     place(((w[1] >> 16) | (w[2] << 16)) & 0xFFFFFF), place(w[2] >> 8)};
    memcpy(out, p, 16);
  }
#endif
  // Takes the last zero to three pixels, or all of them on a big-endian machine.
  for (; i < count; i++, in += 3, out += 4) {
    uint32_t v = place(static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                       static_cast<uint32_t>(in[2]) << 16);
    memcpy(out, &v, 4);
  }
}
} // namespace

bool DecoderOfRectangle::hasByteShuffle()
{
#if defined(__x86_64__)
  // The processor is asked on the first call only; later calls reuse the answer.
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported;
#else
  return false;
#endif
}

#if defined(__x86_64__)
namespace {
// Sixteen pixels from 48 bytes per step, each group of three bytes placed by a byte shuffle
// (`place` gives, for each output byte of four pixels, the input byte or -128 for zero); the
// rest by the portable loop.
__attribute__((target("ssse3"))) size_t expandShuffled(const uint8_t *in, uint8_t *out,
                                                       size_t count, const int8_t place[16])
{
  const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i *>(place));
  size_t i = 0;
  for (; i + 16 <= count; i += 16, in += 48, out += 64) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 32));
    __m128i *o = reinterpret_cast<__m128i *>(out);
    _mm_storeu_si128(o, _mm_shuffle_epi8(a, mask));
    // Pixels 4 to 7 occupy bytes 12 to 23, across a and b. Moving byte 12 to the front lets the
    // same mask serve; the next two lines do so for bytes 24 and 36.
    _mm_storeu_si128(o + 1, _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), mask));
    _mm_storeu_si128(o + 2, _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), mask));
    _mm_storeu_si128(o + 3, _mm_shuffle_epi8(_mm_srli_si128(c, 4), mask));
  }
  return i;
}
} // namespace
#endif

void DecoderOfRectangle::expandTriplets(const uint8_t *in, uint8_t *out, size_t count,
                                        unsigned shift, bool swapOuter)
{
#if defined(__x86_64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The shuffle moves whole bytes, so a shift such as 5 is left to the portable loop, and fewer
  // than 16 pixels would not fill a single step.
  if (count >= 16 && (swapOuter || shift % 8 == 0) && shift < 32 && hasByteShuffle()) {
    int8_t place[16];
    int offset = swapOuter ? 0 : static_cast<int>(shift / 8);
    for (int pixel = 0; pixel < 4; pixel++) {
      for (int j = 0; j < 4; j++) {
        // For shift 8 the first pixel's places are -128, 0, 1, 2; with swapOuter they are 2, 1, 0,
        // -128.
        int from = j - offset;
        if (swapOuter && from < 3) {
          from = 2 - from;
        }
        place[pixel * 4 + j] = from >= 0 && from < 3 ? static_cast<int8_t>(pixel * 3 + from) : -128;
      }
    }
    size_t done = expandShuffled(in, out, count, place);
    in += done * 3;
    // Both pointers and the count move past the finished pixels, so the portable loop below
    // continues with the remaining 0 to 15.
    out += done * 4;
    count -= done;
  }
#endif
  if (swapOuter) {
    expand<true>(in, out, count, 0);
  } else {
    expand<false>(in, out, count, shift);
  }
}
