#ifndef RFB_SERVER_ZRLEENCODER_H
#define RFB_SERVER_ZRLEENCODER_H

#include "rfb/common/ZLibDeflater.h"
#include "rfb/server/Encoder.h"
#include "rfb/server/TilePalette.h"

#include <memory>
#include <vector>

// ZRLE: 64 x 64 tiles, each raw, solid, packed palette, plain or palette run-length, all
// through one zlib stream that lives as long as the encoder.
class ZrleEncoder : public Encoder
{
public:
  ZrleEncoder(PixelConverter *converter, DataOutputStream *output);
  ~ZrleEncoder() override;

  int getCode() const override;
  void encodeRectangle(const Rect *rect, const FrameBuffer *fb,
                       const EncodeOptions *options) override;

private:
  template <class PIXEL> void encodeTile(const FrameBuffer *converted, const Rect &tile);
  template <class PIXEL> uint8_t *putCpixel(uint8_t *out, PIXEL p) const;
  // Room for at least more bytes after the ones written; the buffer keeps its size across
  // rectangles and is never zero-filled.
  void reserve(size_t more);

  // Palette-RLE tiles have at most this many colours.
  static constexpr int MAX_PALETTE_COLOURS = 127;

  int m_cpixelSize;
  int m_cpixelOffset;
  TilePalette m_palette;
  std::unique_ptr<uint8_t[]> m_buffer;
  size_t m_bufferCapacity = 0;
  size_t m_bufferSize = 0;
  std::vector<Rect> m_tiles;
  struct Run
  {
    uint32_t pixel;
    int length;
  };
  std::vector<Run> m_runs;
  ZLibDeflater m_deflater;
};

#endif
