/*
 * Keeps the encoding number given at construction and asks EncodingDefs whether that number stands
 * for a pseudo-encoding.
 */
#include "rfb/viewer/Decoder.h"

#include "rfb/common/EncodingDefs.h"

Decoder::Decoder(LogWriter *logWriter, int32_t code)
  : m_logWriter(logWriter), m_code(code)
{
}

Decoder::~Decoder()
{
}

int32_t Decoder::getCode() const
{
  return m_code;
}

bool Decoder::isPseudo() const
{
  return isPseudo(m_code);
}

bool Decoder::isPseudo(int32_t code)
{
  return EncodingDefs::isPseudo(code);
}
