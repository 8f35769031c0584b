/*
 * Converts bytes to Base64 text and back by way of a 24-bit group: three bytes on one side, four
 * 6-bit values on the other. Encode treats the one or two bytes left over at the end apart and
 * pads them. Decode builds its result aside and hands it over only after the whole text has
 * passed.
 */
#include "kit/base/base64.h"

#include <stdint.h>

namespace rtc {

namespace {

const char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, or -1.
int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64::Encode(const char* data, size_t len) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((len + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (len - i == 1) {
    // A single byte fills two characters, the second with four zero bits at its end: "M" (0x4D)
    // gives the values 19 and 16, so "TQ==".
    uint32_t v = in[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (len - i == 2) {
    // Two bytes fill three characters: "Ma" gives 19, 22 and 4, so "TWE=".
    uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string Base64::Encode(const std::string& data) {
  return Encode(data.data(), data.size());
}

bool Base64::Decode(const std::string& text, std::string* out) {
  out->clear();
  if (text.empty() || text.size() % 4 != 0) return false;
  size_t padding = 0;
  // The text has at least four characters here, so both index expressions are in range.
  if (text[text.size() - 1] == '=') {
    ++padding;
    if (text[text.size() - 2] == '=') ++padding;
  }
  std::string result;
  result.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    size_t data_chars = last ? 4 - padding : 4;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Only the counted padding is replaced by zero bits. An "=" anywhere else reaches Sextet,
      // which returns -1, so "====" and "T===" are refused.
      int s = k < data_chars ? Sextet(text[i + k]) : 0;
      if (s < 0) return false;
      v = (v << 6) | static_cast<uint32_t>(s);
    }
    result += static_cast<char>((v >> 16) & 0xFF);
    // The last group yields one byte fewer for each "=": "TQ==" has two data characters and gives
    // the single byte "M".
    if (data_chars > 2) result += static_cast<char>((v >> 8) & 0xFF);
    if (data_chars > 3) result += static_cast<char>(v & 0xFF);
  }
  out->swap(result);
  return true;
}

}  // namespace rtc
