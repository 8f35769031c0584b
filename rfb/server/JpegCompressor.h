#ifndef RFB_SERVER_JPEGCOMPRESSOR_H
#define RFB_SERVER_JPEGCOMPRESSOR_H

#include <cstddef>

#include "rfb/common/PixelFormat.h"

// Compresses an image of pixels into a JPEG image held by the compressor.
class JpegCompressor
{
public:
  virtual ~JpegCompressor() {}
  // Clamped to 0..100.
  virtual void setQuality(int quality) = 0;
  virtual void resetQuality() = 0;
  // Throws Exception with the library's text when compression fails.
  virtual void compress(const void *pixels, const PixelFormat *format, int width, int height,
                        int bytesPerRow) = 0;
  virtual size_t getOutputLength() const = 0;
  virtual const char *getOutputBuffer() const = 0;
};

#endif
