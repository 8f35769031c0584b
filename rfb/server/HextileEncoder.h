#ifndef RFB_SERVER_HEXTILEENCODER_H
#define RFB_SERVER_HEXTILEENCODER_H

#include "rfb/common/HextileDefs.h"
#include "rfb/server/Encoder.h"
#include "rfb/server/TilePalette.h"

// Hextile: 16 x 16 tiles, each solid, monochrome, coloured subrectangles or raw.
class HextileEncoder : public Encoder
{
public:
  HextileEncoder(PixelConverter *converter, DataOutputStream *output);
  ~HextileEncoder() override;

  int getCode() const override;
  void encodeRectangle(const Rect *rect, const FrameBuffer *fb,
                       const EncodeOptions *options) override;

private:
  template <class PIXEL> void encode(const Rect *rect, const FrameBuffer *converted);

  struct SubRect
  {
    uint32_t colour;
    uint8_t x, y, w, h;
  };
  TilePalette m_palette;
  // One tile's subrectangles: each covers at least one pixel.
  SubRect m_subRects[HextileDefs::TILE_SIZE * HextileDefs::TILE_SIZE];
  // The rectangle's data; grown only, never zero-filled.
  std::vector<uint8_t> m_out;
};

#endif
