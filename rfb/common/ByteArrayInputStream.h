#ifndef RFB_COMMON_BYTEARRAYINPUTSTREAM_H
#define RFB_COMMON_BYTEARRAYINPUTSTREAM_H

#include "rfb/common/InputStream.h"

#include <cstddef>

// Reads a caller's byte array, which must outlive the stream. Reading past the end throws
// IOException "End of stream reached".
class ByteArrayInputStream : public InputStream
{
public:
  ByteArrayInputStream(const void *buffer, size_t length);
  virtual ~ByteArrayInputStream();

  ptrdiff_t read(void *buffer, size_t length) override;
  size_t getAvailable() const { return m_left; }

private:
  const char *m_buffer;
  size_t m_length;
  size_t m_left;
};

#endif
