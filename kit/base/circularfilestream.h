#ifndef KIT_BASE_CIRCULARFILESTREAM_H_
#define KIT_BASE_CIRCULARFILESTREAM_H_

#include <stddef.h>

#include <string>

#include "kit/base/logstream.h"

namespace rtc {

// A file that never grows past its size limit. The first half (up to the
// middle mark, the limit divided by 2) keeps the earliest output; once the
// file is full, writing continues at the middle mark, so the second half is a
// ring of the latest output that ends at the write position.
class CircularFileStream : public LogStream {
 public:
  explicit CircularFileStream(size_t size_limit);
  ~CircularFileStream() override;

  CircularFileStream(const CircularFileStream&) = delete;
  CircularFileStream& operator=(const CircularFileStream&) = delete;

  // Creates or truncates the file. Returns false when it cannot be opened.
  bool Open(const std::string& path);

  // Writes as much of |data| as fits before the limit. A full file first moves
  // back to the middle mark, so a limit of 1 or more always makes progress;
  // a limit of 0, a closed file or a failed write returns 0.
  size_t Write(const char* data, size_t len) override;

  size_t size_limit() const { return size_limit_; }
  size_t middle_mark() const { return middle_mark_; }
  size_t position() const { return position_; }

 private:
  const size_t size_limit_;
  const size_t middle_mark_;
  size_t position_;
  int fd_;
};

}  // namespace rtc

#endif  // KIT_BASE_CIRCULARFILESTREAM_H_
