#ifndef RFB_VIEWER_ZRLEDECODER_H
#define RFB_VIEWER_ZRLEDECODER_H

#include "rfb/common/ZLibInflater.h"
#include "rfb/viewer/DecoderOfRectangle.h"

#include <memory>
#include <vector>

// ZRLE: zlib data (one stream for the connection) holding 64 x 64 tiles, each raw, solid,
// packed palette or run-length coded, with compact pixels.
class ZrleDecoder : public DecoderOfRectangle
{
public:
  explicit ZrleDecoder(LogWriter *logWriter);
  ~ZrleDecoder() override;

  // The most inflated bytes that a rectangle of that size can need.
  static size_t maxUnpackedSize(int width, int height);
  // Starts a new zlib stream (as for a new connection), keeping the buffers.
  void resetStream();

protected:
  bool decode(DataInputStream *input, FrameBuffer *frameBuffer, const Rect *rect) override;

private:
  class Reader;
  void decodeTile(Reader *reader, FrameBuffer *fb, const Rect &tile);

  std::unique_ptr<ZLibInflater> m_inflater;
  std::vector<uint8_t> m_compressed;
  // Length and byte offset of a compact pixel within the frame buffer's pixel.
  size_t m_cpixelLength;
  size_t m_cpixelOffset;
  size_t m_bytesPerPixel;
};

#endif
