#ifndef RFB_VIEWER_TIGHTDECODER_H
#define RFB_VIEWER_TIGHTDECODER_H

#include "rfb/common/ZLibInflater.h"
#include "rfb/viewer/DecoderOfRectangle.h"
#include "rfb/viewer/JpegDecompressor.h"

#include <memory>
#include <vector>

// Tight: fill, JPEG and basic compression (copy, palette and gradient filters over four
// continuous zlib streams). The viewer core reads the rectangle's cache slot before this
// decoder runs.
class TightDecoder : public DecoderOfRectangle
{
public:
  explicit TightDecoder(LogWriter *logWriter);
  ~TightDecoder() override;

  // A compact length: 1 to 3 bytes, at most 4194303.
  static uint32_t readCompactLength(DataInputStream *input);
  // Starts four new zlib streams (as for a new connection), keeping the buffers.
  void resetStreams();

protected:
  bool decode(DataInputStream *input, FrameBuffer *frameBuffer, const Rect *rect) override;

private:
  static const int STREAM_COUNT = 4;

  uint32_t readTightPixel(DataInputStream *input, const PixelFormat &pf);
  uint32_t rgbToPixel(uint8_t r, uint8_t g, uint8_t b, const PixelFormat &pf) const;
  // Reads `length` bytes of basic data (at m_dataIn); false when the server sent none.
  bool readTightData(DataInputStream *input, size_t length, int stream);

  bool drawJpeg(DataInputStream *input, FrameBuffer *fb, const Rect &rect);
  void drawCopy(FrameBuffer *fb, const Rect &rect);
  void drawPalette(FrameBuffer *fb, const Rect &rect, const uint32_t *palette, size_t colours);
  void drawGradient(FrameBuffer *fb, const Rect &rect);

  std::unique_ptr<ZLibInflater> m_inflaters[STREAM_COUNT];
  JpegDecompressor m_jpeg;
  // Pixels travel as three bytes R, G, B (32 bits per pixel, depth 24, maxima 255).
  bool m_isCPixel;
  std::vector<uint8_t> m_compressed;
  std::vector<uint8_t> m_data;
  // The basic data of the rectangle: m_data, or the output of the inflater that unpacked it.
  const uint8_t *m_dataIn = nullptr;
  std::vector<uint8_t> m_rgb;
  std::vector<uint16_t> m_gradientRows;
};

#endif
