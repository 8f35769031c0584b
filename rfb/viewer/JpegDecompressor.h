#ifndef RFB_VIEWER_JPEGDECOMPRESSOR_H
#define RFB_VIEWER_JPEGDECOMPRESSOR_H

#include "rfb/common/Rect.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// JPEG decompression of Tight rectangles (libjpeg-turbo). Failures throw Exception with the
// library's message; the decompression object is then made afresh.
class JpegDecompressor
{
public:
  JpegDecompressor();
  virtual ~JpegDecompressor();

  // Byte order of the decompressed pixels: three bytes R, G, B, or four bytes with a filler.
  enum Layout { RGB, RGBX, BGRX };

  // Writes width x height RGB triplets (row by row) into the output buffer, which must hold
  // outputSize >= width * height * 3 bytes. The image must be exactly the rectangle's size.
  void decompress(const uint8_t *data, size_t dataLength, uint8_t *output, size_t outputSize,
                  const Rect *rect);
  // The same into rows that start `stride` bytes apart, in the given layout; the caller
  // guarantees height rows of width pixels there.
  void decompress(const uint8_t *data, size_t dataLength, uint8_t *output, size_t stride,
                  Layout layout, const Rect *rect);

private:
  struct State;
  std::unique_ptr<State> m_state;

  JpegDecompressor(const JpegDecompressor &) = delete;
  JpegDecompressor &operator=(const JpegDecompressor &) = delete;
};

#endif
