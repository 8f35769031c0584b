#ifndef RFB_SERVER_STANDARDJPEGCOMPRESSOR_H
#define RFB_SERVER_STANDARDJPEGCOMPRESSOR_H

#include <memory>
#include <vector>

#include "rfb/server/JpegCompressor.h"

// JPEG compression over libjpeg. Library errors never unwind through the library's C frames:
// its error exit jumps back to the call that entered the library, which then throws.
class StandardJpegCompressor : public JpegCompressor
{
public:
  static const int DEFAULT_QUALITY = 75;

  StandardJpegCompressor();
  ~StandardJpegCompressor() override;

  void setQuality(int quality) override;
  void resetQuality() override;
  void compress(const void *pixels, const PixelFormat *format, int width, int height,
                int bytesPerRow) override;
  size_t getOutputLength() const override { return m_outputLength; }
  const char *getOutputBuffer() const override
  {
    return reinterpret_cast<const char *>(m_output.data());
  }

  struct Impl;

private:
  bool runCompression(const void *pixels, const PixelFormat *format, int width, int height,
                      int bytesPerRow);

  std::unique_ptr<Impl> m_impl;
  int m_quality;
  int m_appliedQuality;
  std::vector<unsigned char> m_output;
  size_t m_outputLength;
  std::vector<unsigned char> m_rows;
};

#endif
