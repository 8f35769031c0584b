#ifndef RFB_SERVER_ENCODERPOOL_H
#define RFB_SERVER_ENCODERPOOL_H

#include <map>
#include <memory>

#include "rfb/server/Encoder.h"
#include "rfb/server/JpegEncoder.h"
#include "rfb/server/TightEncoder.h"

// The encoders of one client, made on first use and kept (their zlib streams must live as
// long as the connection).
class EncoderPool
{
public:
  EncoderPool(PixelConverter *converter, DataOutputStream *output);
  ~EncoderPool();

  // Raw for every code other than 2, 5, 7 and 16. Becomes the current encoder.
  Encoder *selectEncoder(int code);
  Encoder *getCurrent() { return m_current; }
  Encoder *getJpegEncoder();

private:
  Encoder *encoderFor(int code);

  PixelConverter *m_converter;
  DataOutputStream *m_output;
  std::map<int, std::unique_ptr<Encoder>> m_encoders;
  Encoder *m_current;
  std::unique_ptr<JpegEncoder> m_jpeg;
};

#endif
