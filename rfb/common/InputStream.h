#ifndef RFB_COMMON_INPUTSTREAM_H
#define RFB_COMMON_INPUTSTREAM_H

#include <cstddef>

// A source of bytes.
class InputStream
{
public:
  virtual ~InputStream() {}
  // Reads up to length bytes; returns the number read (above 0), or a negative value on
  // failure. May block until at least one byte has arrived.
  virtual ptrdiff_t read(void *buffer, size_t length) = 0;
};

#endif
