#ifndef KIT_BASE_STRINGLOGSTREAM_H_
#define KIT_BASE_STRINGLOGSTREAM_H_

#include <string>

#include "kit/base/logstream.h"

namespace rtc {

// A log stream that appends every byte to a string the caller owns, for tests
// that read what the log wrote. Read the string only while no thread logs.
class StringLogStream : public LogStream {
 public:
  explicit StringLogStream(std::string* out) : out_(out) {}
  size_t Write(const char* data, size_t len) override {
    out_->append(data, len);
    return len;
  }

 private:
  std::string* out_;
};

}  // namespace rtc

#endif  // KIT_BASE_STRINGLOGSTREAM_H_
