#ifndef RFB_SERVER_ZRLEENCODER_H
#define RFB_SERVER_ZRLEENCODER_H

#include "rfb/common/ZLibDeflater.h"
#include "rfb/server/Encoder.h"
#include "rfb/server/TightPalette.h"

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
  template <class PIXEL> void putCpixel(PIXEL p);

  int m_cpixelSize;
  int m_cpixelOffset;
  TightPalette m_palette;
  std::vector<uint8_t> m_buffer;
  struct Run
  {
    uint32_t pixel;
    int length;
  };
  std::vector<Run> m_runs;
  ZLibDeflater m_deflater;
};

#endif
