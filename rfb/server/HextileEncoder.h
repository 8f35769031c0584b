#ifndef RFB_SERVER_HEXTILEENCODER_H
#define RFB_SERVER_HEXTILEENCODER_H

#include "rfb/server/Encoder.h"
#include "rfb/server/TightPalette.h"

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
  TightPalette m_palette;
  std::vector<SubRect> m_subRects;
  std::vector<uint8_t> m_out;
};

#endif
