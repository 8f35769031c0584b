/*
 * Declares the RRE encoder, whose public overrides lead into one private template per pixel width.
 */
#ifndef RFB_SERVER_RREENCODER_H
#define RFB_SERVER_RREENCODER_H

#include "rfb/server/Encoder.h"

// RRE: a background and subrectangles, per 64 x 64 tile.
class RreEncoder : public Encoder
{
public:
  RreEncoder(PixelConverter *converter, DataOutputStream *output);
  ~RreEncoder() override;

  int getCode() const override;
  void splitForEncoding(const Rect *rect, std::vector<Rect> *out, const FrameBuffer *fb,
                        const EncodeOptions *options) override;
  void encodeRectangle(const Rect *rect, const FrameBuffer *fb,
                       const EncodeOptions *options) override;

private:
  template <class PIXEL> void encode(const Rect *rect, const FrameBuffer *converted);

  struct SubRect
  {
    // Holds any of the three pixel widths; encode narrows it again when writing.
    uint32_t pixel;
    uint16_t x, y, width, height;
  };
  // Cleared at the start of each encode call, so its storage is reused between tiles.
  std::vector<SubRect> m_subRects;
};

#endif
