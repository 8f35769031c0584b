/*
 * Turns a client's list of encodings into flags, a preferred encoding and two levels, from which
 * the getters then answer. Each new list replaces the former one completely, so nothing carries
 * over from it.
 */
#include "rfb/server/EncodeOptions.h"

#include "rfb/common/EncodingDefs.h"

EncodeOptions::EncodeOptions()
{
  reset();
}

void EncodeOptions::reset()
{
  m_preferred = EncodingDefs::RAW;
  m_rre = m_hextile = m_zrle = m_tight = false;
  m_compressionLevel = UNSPECIFIED;
  m_jpegQuality = UNSPECIFIED;
  m_copyRect = m_richCursor = m_pointerPos = m_desktopSize = false;
}

void EncodeOptions::setEncodings(const std::vector<int32_t> &codes)
{
  reset();
  bool preferredSet = false;
  for (int32_t code : codes) {
    switch (code) {
    case EncodingDefs::RAW:
    case EncodingDefs::RRE:
    case EncodingDefs::HEXTILE:
    case EncodingDefs::TIGHT:
    case EncodingDefs::ZRLE:
      // The first pixel encoding in the list becomes the preferred one: for ZRLE, TIGHT, RAW it is
      // ZRLE, while the second switch still enables TIGHT.
      if (!preferredSet) {
        m_preferred = code;
        preferredSet = true;
      }
      break;
    default:
      break;
    }
    switch (code) {
    case EncodingDefs::TIGHT: m_tight = true; break;
    case EncodingDefs::COPYRECT: m_copyRect = true; break;
    case EncodingDefs::RRE: m_rre = true; break;
    case EncodingDefs::HEXTILE: m_hextile = true; break;
    case EncodingDefs::ZRLE: m_zrle = true; break;
    case EncodingDefs::RICH_CURSOR: m_richCursor = true; break;
    case EncodingDefs::POINTER_POS: m_pointerPos = true; break;
    case EncodingDefs::DESKTOP_SIZE: m_desktopSize = true; break;
    default:
      // Levels are coded as ranges: COMPR_LEVEL_0 + 6 gives level 6. When a list names several,
      // the last one counts. Codes outside both ranges are ignored, so a list with unknown codes
      // is still accepted.
      if (code >= EncodingDefs::COMPR_LEVEL_0 && code <= EncodingDefs::COMPR_LEVEL_9) {
        m_compressionLevel = code - EncodingDefs::COMPR_LEVEL_0;
      } else if (code >= EncodingDefs::QUALITY_LEVEL_0 && code <= EncodingDefs::QUALITY_LEVEL_9) {
        m_jpegQuality = code - EncodingDefs::QUALITY_LEVEL_0;
      }
      break;
    }
  }
}

bool EncodeOptions::encodingEnabled(int code) const
{
  switch (code) {
  case EncodingDefs::RAW: return true;
  case EncodingDefs::RRE: return m_rre;
  case EncodingDefs::HEXTILE: return m_hextile;
  case EncodingDefs::ZRLE: return m_zrle;
  case EncodingDefs::TIGHT: return m_tight;
  // COPYRECT and the pseudo-encodings land here too, since this answers only for the encodings
  // that can become the preferred one.
  default: return false;
  }
}

int EncodeOptions::getCompressionLevel(int defaultLevel) const
{
  return m_compressionLevel == UNSPECIFIED ? defaultLevel : m_compressionLevel;
}

int EncodeOptions::getJpegQualityLevel(int defaultLevel) const
{
  return m_jpegQuality == UNSPECIFIED ? defaultLevel : m_jpegQuality;
}
