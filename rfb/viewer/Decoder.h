#ifndef RFB_VIEWER_DECODER_H
#define RFB_VIEWER_DECODER_H

#include "rfb/common/LogWriter.h"

#include <cstdint>

// Base of the viewer's decoders: one per encoding number. Decoders live as long as the viewer
// core and are used by its protocol thread only.
class Decoder
{
public:
  Decoder(LogWriter *logWriter, int32_t code);
  virtual ~Decoder();

  virtual int32_t getCode() const;
  virtual bool isPseudo() const;

  // False for the rectangle encodings 0, 1, 2, 5, 7, 16, 100 and 101, true for every other
  // number.
  static bool isPseudo(int32_t code);

protected:
  LogWriter *m_logWriter;
  int32_t m_code;
};

#endif
