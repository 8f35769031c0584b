#ifndef RFB_SERVER_JPEGENCODER_H
#define RFB_SERVER_JPEGENCODER_H

#include "rfb/server/TightEncoder.h"

// Video rectangles: JPEG through the Tight encoder it wraps (not owned), in strips at most
// 2048 pixels wide and small enough for Tight's length field.
class JpegEncoder : public Encoder
{
public:
  JpegEncoder(TightEncoder *tight, PixelConverter *converter, DataOutputStream *output);
  ~JpegEncoder() override;

  int getCode() const override;
  void splitForEncoding(const Rect *rect, std::vector<Rect> *out, const FrameBuffer *fb,
                        const EncodeOptions *options) override;
  void encodeRectangle(const Rect *rect, const FrameBuffer *fb,
                       const EncodeOptions *options) override;

private:
  TightEncoder *m_tight;
};

#endif
