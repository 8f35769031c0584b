#ifndef RFB_SERVER_ENCODER_H
#define RFB_SERVER_ENCODER_H

#include <vector>

#include "rfb/common/DataOutputStream.h"
#include "rfb/common/FrameBuffer.h"
#include "rfb/common/LogWriter.h"
#include "rfb/common/PixelConverter.h"
#include "rfb/common/Rect.h"
#include "rfb/server/EncodeOptions.h"

// The Raw encoder and the base of the others. An encoder writes one rectangle's data after the
// header that the update sender wrote. It converts the rectangle from the frame buffer's
// format into the client's through the converter first. Used by one thread (the sender's).
class Encoder
{
public:
  Encoder(PixelConverter *converter, DataOutputStream *output);
  virtual ~Encoder();

  virtual int getCode() const;
  // Appends the pieces in which the rectangle is to be sent (the whole rectangle by default).
  virtual void splitForEncoding(const Rect *rect, std::vector<Rect> *out, const FrameBuffer *fb,
                                const EncodeOptions *options);
  virtual void encodeRectangle(const Rect *rect, const FrameBuffer *fb,
                               const EncodeOptions *options);

  void setLogWriter(LogWriter *log) { m_log = log; }

protected:
  // The converted frame buffer (client format); the rectangle's pixels are at its position.
  const FrameBuffer *convert(const Rect *rect, const FrameBuffer *fb);
  // Appends 64 x 64 (or other) tiles of the rectangle, row by row.
  static void splitIntoTiles(const Rect *rect, int tileWidth, int tileHeight,
                             std::vector<Rect> *out);

  PixelConverter *m_converter;
  DataOutputStream *m_output;
  LogWriter *m_log;
};

#endif
