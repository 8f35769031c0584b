/*
 * Keeps what a client accepts in the form the encoders ask for it. JpegEncoder, for one, checks
 * jpegEnabled and then reads the quality level.
 */
#ifndef RFB_SERVER_ENCODEOPTIONS_H
#define RFB_SERVER_ENCODEOPTIONS_H

#include <cstdint>
#include <vector>

// A client's encoding preferences, as its last SetEncodings gave them.
class EncodeOptions
{
public:
  // Marks a level that is not set. It lies outside the levels from 0 up, so a JPEG quality of 0
  // still makes jpegEnabled true.
  static const int UNSPECIFIED = -1;

  EncodeOptions();

  void reset();
  // Rebuilds every field from a SetEncodings list.
  void setEncodings(const std::vector<int32_t> &codes);

  int getPreferredEncoding() const { return m_preferred; }
  bool encodingEnabled(int code) const;
  int getCompressionLevel(int defaultLevel) const;
  int getJpegQualityLevel(int defaultLevel) const;
  bool jpegEnabled() const { return m_jpegQuality != UNSPECIFIED; }
  bool copyRectEnabled() const { return m_copyRect; }
  bool richCursorEnabled() const { return m_richCursor; }
  bool pointerPosEnabled() const { return m_pointerPos; }
  bool desktopSizeEnabled() const { return m_desktopSize; }

private:
  int m_preferred;
  bool m_rre, m_hextile, m_zrle, m_tight;
  int m_compressionLevel;
  int m_jpegQuality;
  bool m_copyRect, m_richCursor, m_pointerPos, m_desktopSize;
};

#endif
