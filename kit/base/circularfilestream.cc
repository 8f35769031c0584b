/*
 * Writes a size-limited file by keeping its own write position and passing it to pwrite. Open must
 * succeed before Write can store anything, and it starts again at position 0. The position moves
 * only by the bytes actually written.
 */
#include "kit/base/circularfilestream.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace rtc {

CircularFileStream::CircularFileStream(size_t size_limit)
    : size_limit_(size_limit), middle_mark_(size_limit / 2), position_(0), fd_(-1) {}

CircularFileStream::~CircularFileStream() {
  if (fd_ >= 0) close(fd_);
}

bool CircularFileStream::Open(const std::string& path) {
  if (fd_ >= 0) close(fd_);
  position_ = 0;
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd_ >= 0;
}

size_t CircularFileStream::Write(const char* data, size_t len) {
  if (fd_ < 0 || size_limit_ == 0 || len == 0) return 0;
  if (position_ >= size_limit_) position_ = middle_mark_;
  // One call never crosses the limit: with a limit of 10 and position 8, four bytes are cut to
  // two. The caller passes the rest again, and that call starts at the middle mark, 5.
  size_t count = std::min(len, size_limit_ - position_);
  ssize_t written;
  do {
    written = pwrite(fd_, data, count, static_cast<off_t>(position_));
  } while (written < 0 && errno == EINTR);
  if (written <= 0) return 0;
  position_ += static_cast<size_t>(written);
  return static_cast<size_t>(written);
}

}  // namespace rtc
