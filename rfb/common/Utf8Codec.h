#ifndef RFB_COMMON_UTF8CODEC_H
#define RFB_COMMON_UTF8CODEC_H

#include <cstddef>
#include <string>

// Strict conversions between UTF-8 bytes and wide (UTF-32) text that never depend on the
// process locale. Malformed input (bad or overlong sequences, surrogates, code points past
// U+10FFFF, a sequence cut short) becomes U+FFFD, one per maximal bad subpart. A wide text
// that carries a UTF-16 surrogate pair is joined into its code point; lone surrogates become
// U+FFFD.
class Utf8Codec
{
public:
  static const wchar_t REPLACEMENT = 0xFFFD;

  static std::wstring toWide(const char *bytes, size_t length);
  static std::wstring toWide(const std::string &bytes);
  static std::string toUtf8(const wchar_t *text, size_t length);
  static std::string toUtf8(const std::wstring &text);

  // The number of leading bytes of a UTF-8 buffer that does not end inside a well-formed
  // sequence which was cut short (used to cut text at a character boundary).
  static size_t completePrefix(const char *bytes, size_t length);

private:
  Utf8Codec() = delete;
};

#endif
