/*
 * Turns an encoding code into an encoder that is created once and then reused, with the JPEG
 * encoder built on top of the pool's Tight one.
 */
#include "rfb/server/EncoderPool.h"

#include "rfb/common/EncodingDefs.h"
#include "rfb/server/HextileEncoder.h"
#include "rfb/server/RreEncoder.h"
#include "rfb/server/ZrleEncoder.h"

EncoderPool::EncoderPool(PixelConverter *converter, DataOutputStream *output)
  : m_converter(converter), m_output(output), m_current(nullptr)
{
}

EncoderPool::~EncoderPool()
{
  // The JPEG encoder goes first, as it holds a plain pointer to the Tight encoder that the map
  // owns.
  m_jpeg.reset();
  m_encoders.clear();
}

Encoder *EncoderPool::encoderFor(int code)
{
  switch (code) {
  case EncodingDefs::RRE:
  case EncodingDefs::HEXTILE:
  case EncodingDefs::TIGHT:
  case EncodingDefs::ZRLE:
    break;
  default:
    // Folded before the lookup, so that all unsupported codes share the one Raw entry.
    code = EncodingDefs::RAW;
  }
  auto it = m_encoders.find(code);
  if (it != m_encoders.end()) {
    return it->second.get();
  }
  Encoder *e;
  switch (code) {
  case EncodingDefs::RRE: e = new RreEncoder(m_converter, m_output); break;
  case EncodingDefs::HEXTILE: e = new HextileEncoder(m_converter, m_output); break;
  case EncodingDefs::TIGHT: e = new TightEncoder(m_converter, m_output); break;
  case EncodingDefs::ZRLE: e = new ZrleEncoder(m_converter, m_output); break;
  default: e = new Encoder(m_converter, m_output); break;
  }
  m_encoders[code].reset(e);
  return e;
}

Encoder *EncoderPool::selectEncoder(int code)
{
  m_current = encoderFor(code);
  return m_current;
}

Encoder *EncoderPool::getJpegEncoder()
{
  if (!m_jpeg) {
    // The cast holds because encoderFor makes a TightEncoder for this code. Calling it instead of
    // selectEncoder leaves the current encoder unchanged.
    TightEncoder *tight = static_cast<TightEncoder *>(encoderFor(EncodingDefs::TIGHT));
    m_jpeg.reset(new JpegEncoder(tight, m_converter, m_output));
  }
  return m_jpeg.get();
}
