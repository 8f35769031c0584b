#include "rfb/common/Utf8Codec.h"

namespace {

// The length of a well-formed sequence that starts at bytes[0] (1 to 4), or 0 when the first
// bytes[0..n) make no complete well-formed sequence. `bad` receives how many bytes form the
// maximal bad subpart to replace by one U+FFFD when the result is 0.
size_t decodeOne(const unsigned char *p, size_t avail, unsigned int *cp, size_t *bad)
{
  unsigned char b0 = p[0];
  *bad = 1;
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t need;
  unsigned int value;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;        // overlong
    if (b0 == 0xED) hi = 0x9F;        // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;        // overlong
    if (b0 == 0xF4) hi = 0x8F;        // past U+10FFFF
  } else {
    return 0;
  }
  for (size_t i = 1; i < need; i++) {
    if (i >= avail) {
      *bad = i;
      return 0;
    }
    unsigned char b = p[i];
    unsigned char l = (i == 1) ? lo : 0x80;
    unsigned char h = (i == 1) ? hi : 0xBF;
    if (b < l || b > h) {
      *bad = i;
      return 0;
    }
    value = (value << 6) | (b & 0x3F);
  }
  *cp = value;
  return need;
}

void appendUtf8(std::string *out, unsigned int cp)
{
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::wstring Utf8Codec::toWide(const char *bytes, size_t length)
{
  std::wstring out;
  if (bytes == nullptr) {
    return out;
  }
  out.reserve(length);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
  size_t pos = 0;
  while (pos < length) {
    unsigned int cp;
    size_t bad;
    size_t n = decodeOne(p + pos, length - pos, &cp, &bad);
    if (n == 0) {
      out.push_back(REPLACEMENT);
      pos += bad;
    } else {
      out.push_back(static_cast<wchar_t>(cp));
      pos += n;
    }
  }
  return out;
}

std::wstring Utf8Codec::toWide(const std::string &bytes)
{
  return toWide(bytes.data(), bytes.size());
}

std::string Utf8Codec::toUtf8(const wchar_t *text, size_t length)
{
  std::string out;
  if (text == nullptr) {
    return out;
  }
  out.reserve(length);
  for (size_t i = 0; i < length; i++) {
    // wchar_t may be signed: look at the bits as a code point.
    unsigned int cp = static_cast<unsigned int>(text[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length) {
      unsigned int low = static_cast<unsigned int>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i++;
        appendUtf8(&out, cp);
        continue;
      }
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      cp = REPLACEMENT;
    }
    appendUtf8(&out, cp);
  }
  return out;
}

std::string Utf8Codec::toUtf8(const std::wstring &text)
{
  return toUtf8(text.data(), text.size());
}

size_t Utf8Codec::completePrefix(const char *bytes, size_t length)
{
  // Look back over at most three continuation bytes for the lead byte of the last sequence.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
  size_t back = 0;
  while (back < 3 && back < length && (p[length - 1 - back] & 0xC0) == 0x80) {
    back++;
  }
  if (back == length) {
    return length;
  }
  size_t lead = length - 1 - back;
  unsigned int cp;
  size_t bad;
  size_t n = decodeOne(p + lead, length - lead, &cp, &bad);
  if (n == 0 && bad == length - lead && bad > 1) {
    return lead;  // a sequence that is well formed so far but cut short
  }
  if (n == 0 && bad == 1 && length - lead == 1 && p[lead] >= 0xC2 && p[lead] <= 0xF4) {
    return lead;  // a lone lead byte at the very end
  }
  return length;
}
