#ifndef KIT_BASE_BASE64_H_
#define KIT_BASE_BASE64_H_

#include <stddef.h>

#include <string>

namespace rtc {

// Base64 of RFC 4648: the standard alphabet, "=" padding, no line breaks.
class Base64 {
 public:
  static std::string Encode(const char* data, size_t len);
  static std::string Encode(const std::string& data);

  // Accepts only a positive multiple of 4 characters of the alphabet, with at
  // most two "=" at the very end. Returns false, leaving |out| empty, on any
  // other input.
  static bool Decode(const std::string& text, std::string* out);

 private:
  Base64() = delete;
};

}  // namespace rtc

#endif  // KIT_BASE_BASE64_H_
