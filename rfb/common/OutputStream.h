#ifndef RFB_COMMON_OUTPUTSTREAM_H
#define RFB_COMMON_OUTPUTSTREAM_H

#include <cstddef>

// A sink of bytes.
class OutputStream
{
public:
  virtual ~OutputStream() {}
  // Writes up to length bytes; returns the number accepted (above 0), or a negative value on
  // failure.
  virtual ptrdiff_t write(const void *buffer, size_t length) = 0;
  virtual void flush() {}
};

#endif
