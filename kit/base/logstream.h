#ifndef KIT_BASE_LOGSTREAM_H_
#define KIT_BASE_LOGSTREAM_H_

#include <stddef.h>

namespace rtc {

// Where finished log lines go. The log calls Write under its lock, from any
// thread, until every byte of a line is written or Write returns 0.
class LogStream {
 public:
  virtual ~LogStream() {}
  // Writes up to |len| bytes and returns how many were written; 0 means that
  // nothing more can be written now, and the rest of the line is dropped.
  virtual size_t Write(const char* data, size_t len) = 0;
  // A stream that people read as it is written (standard error) takes every
  // line as plain text, whether or not the log stores Base64.
  virtual bool PlainText() const { return false; }
};

}  // namespace rtc

#endif  // KIT_BASE_LOGSTREAM_H_
