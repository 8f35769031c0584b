#ifndef RFB_SERVER_TIGHTENCODER_H
#define RFB_SERVER_TIGHTENCODER_H

#include <memory>

#include "rfb/server/Encoder.h"
#include "rfb/server/JpegCompressor.h"
#include "rfb/server/TightPalette.h"

// Tight: solid, monochrome, indexed, full-colour or JPEG rectangles, with three zlib streams
// that live as long as the encoder. Every rectangle it is given fits the compact length.
class TightEncoder : public Encoder
{
public:
  // Largest compact length the wire form carries (22 bits).
  static const size_t MAX_COMPACT_LENGTH = 4194303;
  // Largest area of one JPEG rectangle, which keeps its data well within the compact length.
  static const int MAX_JPEG_AREA = 2048 * 256;

  struct Conf
  {
    int maxRectSize;
    int maxRectWidth;
    int monoMinRectSize;
    int idxZlibLevel;
    int monoZlibLevel;
    int rawZlibLevel;
    int idxMaxColorsDivisor;
  };
  static const Conf CONF_TABLE[10];

  TightEncoder(PixelConverter *converter, DataOutputStream *output);
  ~TightEncoder() override;

  int getCode() const override;
  void splitForEncoding(const Rect *rect, std::vector<Rect> *out, const FrameBuffer *fb,
                        const EncodeOptions *options) override;
  void encodeRectangle(const Rect *rect, const FrameBuffer *fb,
                       const EncodeOptions *options) override;

  // A JPEG rectangle straight from the frame buffer (video rectangles too).
  void sendJpegRect(const Rect *rect, const FrameBuffer *fb, int quality);
  // Writes a compact length; throws IOException above MAX_COMPACT_LENGTH.
  static void writeCompactLength(DataOutputStream *out, size_t length);

private:
  template <class PIXEL>
  void encode(const Rect *rect, const FrameBuffer *converted, const FrameBuffer *fb,
              const EncodeOptions *options);
  template <class PIXEL> void putTpixel(std::vector<uint8_t> *out, PIXEL p);
  void compressData(int streamId, int level, const uint8_t *data, size_t length);

  bool m_packTo24;
  PixelFormat m_clientFormat;
  TightPalette m_palette;
  std::vector<uint8_t> m_data;
  std::vector<uint8_t> m_compressed;
  struct Streams;
  std::unique_ptr<Streams> m_streams;
  std::unique_ptr<JpegCompressor> m_jpeg;
};

#endif
