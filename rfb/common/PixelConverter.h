#ifndef RFB_COMMON_PIXELCONVERTER_H
#define RFB_COMMON_PIXELCONVERTER_H

#include "rfb/common/FrameBuffer.h"
#include "rfb/common/PixelFormat.h"
#include "rfb/common/Rect.h"

#include <cstdint>
#include <memory>
#include <vector>

// Turns pixels of a 16- or 32-bit source format into a destination format of 8, 16 or 32
// bits, through tables that are rebuilt only when a format changes. A component maximum of 0
// converts to 0. Used by one thread at a time.
class PixelConverter
{
public:
  PixelConverter();
  virtual ~PixelConverter();

  // Without conversion returns the source itself; otherwise converts the rectangle into a
  // buffer of the source's dimension in the destination format, which the converter owns.
  virtual const FrameBuffer *convert(const Rect *rect, const FrameBuffer *source);
  // Converts the rectangle (clipped to both buffers) from the source into the destination.
  virtual void convert(const Rect *rect, FrameBuffer *destination, const FrameBuffer *source) const;
  virtual void setPixelFormats(const PixelFormat *destination, const PixelFormat *source);
  virtual int getSrcBitsPerPixel() const { return m_srcFormat.bitsPerPixel; }
  virtual int getDstBitsPerPixel() const { return m_dstFormat.bitsPerPixel; }

private:
  enum Mode { NO_CONVERSION, CONVERT_FROM_16, CONVERT_FROM_32 };

  void fill16BitTable();
  void fillComponentTables();
  uint32_t convertPixel(uint32_t pixel) const;

  Mode m_mode;
  std::vector<uint32_t> m_table16;
  std::vector<uint32_t> m_redTable;
  std::vector<uint32_t> m_greenTable;
  std::vector<uint32_t> m_blueTable;
  PixelFormat m_srcFormat;
  PixelFormat m_dstFormat;
  bool m_formatsSet;
  std::unique_ptr<FrameBuffer> m_converted;
};

#endif
